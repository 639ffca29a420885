/*
 * Runs handlers behind one catch-all: an exception becomes a message for the form's runtime to
 * report. The two typed overloads wrap their handler in a lambda and go through the first.
 */
#include "dispatch.h"

#include <controls/runtimeerror.h>

#include <exception>

namespace app {

void dispatch(controls::Form1 &f, const std::function<void()> &handler) noexcept
{
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Неизвестная ошибка");
    }
    f.runtime.fatal(QStringLiteral("Ошибка выполнения: %1").arg(message));
}

void dispatch(controls::Form1 &f, Handler handler) noexcept
{
    // Capturing by reference is enough: the lambda has run before this call returns.
    dispatch(f, [&] { handler(f); });
}

void dispatch(controls::Form1 &f, KeyHandler handler, std::int16_t &keyAscii) noexcept
{
    dispatch(f, [&] { handler(f, keyAscii); });
}

} // namespace app
