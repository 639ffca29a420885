#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace app {

// The arguments to start Qt with. Qt keeps argc and argv for the life of the application and takes
// its own options out of them.
struct QtArguments
{
    std::vector<char *> argv;   // ends with a null pointer, as main's does
    int argc = 0;
};

// Reads the command line before Qt starts: --help and --version answer without a display, an
// argument that neither the program nor Qt takes ends the program with status 2. Returns the exit
// status when the program ends here, nothing when the window is to start; in that case qt holds
// the arguments to start Qt with, and the start is guarded until displayOpened(): when Qt can't
// start its platform, the program says why in one line and ends with status 1 instead of aborting.
// On GNOME, where the user chose no platform (QT_QPA_PLATFORM, -platform) and a display is set,
// Qt's arguments ask for XWayland, and for Wayland only where that fails; the environment is left
// as it is.
std::optional<int> readCommandLine(int argc, char *argv[], QtArguments &qt);

// A message Qt gave while it started.
struct StartMessage
{
    QByteArray category;
    QString text;
};

// The line that says why Qt could not start, from what it said before its fatal message: a
// display that can't be opened, no Wayland compositor, no such platform plugin (with those there
// are), a plugin that does not load; Qt's own words for anything else.
QByteArray startFailure(const std::vector<StartMessage> &said, const QString &fatal);

// Qt has opened its display: its messages go out as usual again, those held back first, but for
// what it said of the X display it could not open when it went on to Wayland by the program's choice.
void displayOpened();

} // namespace app
