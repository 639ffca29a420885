#pragma once

#include <QIcon>

namespace sarvalon {
// The program's icon at every rendered size; PNGs only, so no image-format plugin is loaded.
QIcon appIcon();
} // namespace sarvalon
