#pragma once

#include "windowdef.h"

#include <functional>

namespace app {

// Runs one handler to its end. A run-time error that the handler did not trap is reported and
// ends the program: no exception leaves for Qt's signal machinery.
void dispatch(controls::Form1 &f, const std::function<void()> &handler) noexcept;
void dispatch(controls::Form1 &f, Handler handler) noexcept;
void dispatch(controls::Form1 &f, KeyHandler handler, std::int16_t &keyAscii) noexcept;

} // namespace app
