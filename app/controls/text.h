#pragma once

#include <QString>
#include <cstdint>

namespace controls {

// Removes leading and trailing spaces (U+0020) only; tabs and other white space stay.
QString trimSpaces(const QString &text);

// Optional spaces around an optional sign and decimal digits; anything else, or a number
// outside -32768..32767, throws RuntimeError.
std::int16_t toInt16(const QString &text);

} // namespace controls
