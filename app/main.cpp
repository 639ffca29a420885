#include "builder.h"
#include "commandline.h"
#include "recovery.h"
#include "startup.h"

#include <controls/qtfirstframe.h>
#include <controls/qtruntime.h>
#include <appicon.h>

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    app::QtArguments qt;
    if (const std::optional<int> status = app::readCommandLine(argc, argv, qt))
        return *status;
    QApplication application(qt.argc, qt.argv.data());
    app::displayOpened();
    QGuiApplication::setDesktopFileName(QStringLiteral("org.sarvalon.Sarvalon"));
    app::prepareApplication(application);
    controls::QtRuntime runtime;
    app::Window window(runtime);
    runtime.setWindow(window.widget());
    runtime.setNoticeArea([&window] { return window.control("Lst1"); });
    app::Recovery recovery(window.form(), window.widget());
    app::endOnSignals([&recovery] { recovery.copy().flushBeforeEnd(); });
    runtime.prepareFirstBox();
    // Decoding the icon would delay the first frame. Window managers draw a window's own icon at most
    // at 64 pixels (title bars, task bars, switchers); larger views take the installed icon.
    controls::afterFirstFrame(window.widget(), [&window] { window.widget()->setWindowIcon(sarvalon::appIcon(64)); });
    window.widget()->show();
    window.widget()->activateWindow();   // without a window manager nothing else activates it
    return app::endProgram(recovery, application.exec());
}
