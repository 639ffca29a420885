#pragma once

#include <QIcon>

namespace sarvalon {
// The program's icon at every rendered size up to largest pixels; PNGs only, so no image-format
// plugin is loaded.
QIcon appIcon(int largest = 256);
} // namespace sarvalon
