#include "commandline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMessageLogContext>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

namespace app {

namespace {

constexpr const char *kUsage = "Использование: sarvalon [-h | --help] [-v | --version] [параметры Qt]\n";

constexpr const char *kHelp =
    "Редактор списков терминов: открывает окно «Сарвалон».\n"
    "\n"
    "  -h, --help      показать эту справку и выйти\n"
    "  -v, --version   показать версию и выйти\n"
    "\n"
    "Принимаются и общие параметры Qt: -platform, -display, -geometry, -style,\n"
    "-stylesheet, -platformtheme, -reverse и другие (см. документацию Qt к классам\n"
    "QGuiApplication и QApplication).\n";

// Qt's own options as QGuiApplication and QApplication document them; Qt takes each with one
// dash or two.
constexpr QByteArrayView kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"};
constexpr QByteArrayView kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};
constexpr QByteArrayView kQtOptionsWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

bool isOneOf(QByteArrayView name, std::span<const QByteArrayView> names)
{
    return std::ranges::find(names, name) != names.end();
}

bool startsWithOneOf(QByteArrayView name, std::span<const QByteArrayView> names)
{
    return std::ranges::any_of(names, [name](QByteArrayView start) { return name.startsWith(start); });
}

void print(std::FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stream);
    std::fflush(stream);
}

int wrongArgument(const QByteArray &what)
{
    print(stderr, "sarvalon: " + what + '\n' + kUsage);
    return 2;
}

// What is said when Qt can open no display, worked out before Qt starts.
QByteArray noDisplayLine(QByteArrayView displayOption)
{
    QByteArray display = displayOption.toByteArray();
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    if (display.isEmpty())
        display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return "sarvalon: нет дисплея, на котором открыть окно: не заданы ни DISPLAY, ни WAYLAND_DISPLAY\n";
    return "sarvalon: не удалось открыть дисплей «" + display + "»\n";
}

struct HeldMessage
{
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

struct OpeningGuard
{
    std::mutex lock;
    QByteArray noDisplay;
    std::vector<HeldMessage> held;
    QtMessageHandler previous = nullptr;
    bool armed = false;
};

OpeningGuard &guard()
{
    static OpeningGuard g;
    return g;
}

// Qt reports a display it can't open with warnings and then a fatal message, which aborts: the
// warnings wait until the display is open, and the fatal message becomes the one line and status 1.
void whileOpening(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    OpeningGuard &g = guard();
    if (type == QtFatalMsg) {
        print(stderr, g.noDisplay);
        std::_Exit(1);   // Qt is half started: nothing of it may run down now
    }
    const std::lock_guard locked(g.lock);
    g.held.push_back({type, context.file, context.function, context.category, context.line, text});
}

} // namespace

std::optional<int> readCommandLine(int argc, char *argv[])
{
    QByteArrayView display;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i]);
        if (argument == "-h" || argument == "--help") {
            print(stdout, QByteArray(kUsage) + kHelp);
            return 0;
        }
        if (argument == "-v" || argument == "--version") {
            print(stdout, "sarvalon " SARVALON_VERSION "\n");
            return 0;
        }
        QByteArrayView name = argument;
        if (name.startsWith("--"))
            name = name.sliced(2);
        else if (name.startsWith('-') && name.size() > 1)
            name = name.sliced(1);
        else
            return wrongArgument("лишний аргумент «" + argument.toByteArray() + "»");
        if (isOneOf(name, kQtOptionsWithValue)) {
            if (++i == argc)
                return wrongArgument("параметру «" + argument.toByteArray() + "» нужно значение");
            if (name == "display")
                display = argv[i];
        } else if (!isOneOf(name, kQtFlags) && !startsWithOneOf(name, kQtOptionsWithEquals)) {
            return wrongArgument("неизвестный параметр «" + argument.toByteArray() + "»");
        }
    }

    OpeningGuard &g = guard();
    g.noDisplay = noDisplayLine(display);
    g.armed = true;
    g.previous = qInstallMessageHandler(whileOpening);
    return std::nullopt;
}

void displayOpened()
{
    OpeningGuard &g = guard();
    if (!g.armed)
        return;
    g.armed = false;
    qInstallMessageHandler(g.previous);
    std::vector<HeldMessage> held;
    {
        const std::lock_guard locked(g.lock);
        held.swap(g.held);
    }
    for (const HeldMessage &message : held) {
        const QMessageLogContext context(message.file.constData(), message.line, message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

} // namespace app
