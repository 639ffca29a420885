#pragma once

#include <optional>

namespace app {

// Reads the command line before Qt starts: --help and --version answer without a display, an
// argument that neither the program nor Qt takes ends the program with status 2. Returns the exit
// status when the program ends here, nothing when the window is to start; in that case the start
// is guarded until displayOpened(): when Qt can open no display, the program says so in one line
// and ends with status 1 instead of aborting.
std::optional<int> readCommandLine(int argc, char *argv[]);

// Qt has opened its display: its messages go out as usual again, those held back first.
void displayOpened();

} // namespace app
