#include "builder.h"
#include "recovery.h"
#include "startup.h"

#include <controls/qtruntime.h>
#include <appicon.h>

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.sarvalon.Sarvalon"));
    app::prepareApplication(application);
    controls::QtRuntime runtime;
    app::Window window(runtime);
    runtime.setWindow(window.widget());
    app::Recovery recovery(window.form(), window.widget());
    app::endOnSignals([&recovery] { recovery.copy().flush(); });
    window.widget()->setWindowIcon(sarvalon::appIcon());
    window.widget()->show();
    window.widget()->activateWindow();   // without a window manager nothing else activates it
    return application.exec();
}
