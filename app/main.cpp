#include "builder.h"
#include "startup.h"

#include <controls/qtruntime.h>

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::prepareApplication(application);
    controls::QtRuntime runtime;
    app::Window window(runtime);
    runtime.setWindow(window.widget());
    window.widget()->show();
    window.widget()->activateWindow();   // without a window manager nothing else activates it
    return application.exec();
}
