#include "commandline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QGuiApplication>
#include <QMessageLogContext>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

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
// The value sits in the same argument here, so the scan must not skip the next one: "-style=x" is
// one argument, "-style x" is two.
constexpr QByteArrayView kQtOptionsWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

bool isOneOf(QByteArrayView name, std::span<const QByteArrayView> names)
{
    return std::ranges::find(names, name) != names.end();
}

bool startsWithOneOf(QByteArrayView name, std::span<const QByteArrayView> names)
{
    return std::ranges::any_of(names, [name](QByteArrayView start) { return name.startsWith(start); });
}

// Flushes at once because whileOpening ends the process with std::_Exit, which does not promise to
// write out buffered text.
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

// A message copied for later: the context Qt passes to a handler holds bare pointers, which need
// not outlive the call, so file, function and category are kept as byte arrays.
struct HeldMessage
{
    QtMsgType type;
    QByteArray file, function;
    int line;
    StartMessage said;
};

struct OpeningGuard
{
    std::mutex lock;
    std::vector<HeldMessage> held;
    QtMessageHandler previous = nullptr;
    bool armed = false;
    bool platformChosen = false;   // by the program, on Qt's arguments
};

// A Qt message handler is a plain function without user data, so whileOpening reaches its state
// through this one object, made on first use.
OpeningGuard &guard()
{
    static OpeningGuard g;
    return g;
}

QString displayReason(const QString &display)
{
    if (!display.isEmpty())
        return u"не удалось открыть дисплей «%1»"_s.arg(display);
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return u"нет дисплея, на котором открыть окно: не заданы ни DISPLAY, ни WAYLAND_DISPLAY"_s;
    return u"не удалось открыть дисплей X11: не задан DISPLAY"_s;
}

// The default applies only when the variable is unset; wayland-0 is the socket that Wayland
// clients try in that case.
QString compositorReason()
{
    const QString socket = qEnvironmentVariable("WAYLAND_DISPLAY", u"wayland-0"_s);
    return u"не удалось подключиться к композитору Wayland «%1»"_s.arg(socket);
}

// Qt reports a platform it can't start with warnings and then a fatal message, which aborts: the
// warnings wait until the display is open, and the fatal message becomes the one line and status 1.
void whileOpening(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    OpeningGuard &g = guard();
    const std::lock_guard locked(g.lock);
    if (type == QtFatalMsg) {
        std::vector<StartMessage> said;
        for (const HeldMessage &message : g.held)
            said.push_back(message.said);
        print(stderr, startFailure(said, text));
        std::_Exit(1);   // Qt is half started: nothing of it may run down now
    }
    // Order of arrival matters: startFailure reads the messages as a sequence, and displayOpened
    // gives them out in the same order.
    g.held.push_back({type, context.file, context.function, context.line, {context.category, text}});
}

// The variable can be a list such as "ubuntu:GNOME", hence the search within it, in either case.
bool onGnome()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(u"gnome"_s, Qt::CaseInsensitive);
}

// GNOME on Wayland draws no title bars: Qt draws its own there, with a maximize button, and the
// desktop's tiling fights a window of a fixed size. Under XWayland GNOME draws its own frame and
// centres the boxes over the window, so a program whose user chose no platform goes there, as Qt 5
// did, and to Wayland only where XWayland can't be reached.
bool choosesPlatform(bool chosenOnCommandLine)
{
    return !chosenOnCommandLine && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")
        && onGnome();
}

// Qt's arguments are the program's, with the program's choice of platform in front of them. The
// choice goes to Qt alone: the environment, which every program started from here inherits,
// stays as the user set it.
char kPlatformOption[] = "-platform";
char kXcbThenWayland[] = "xcb;wayland";

void setQtArguments(QtArguments &qt, int argc, char *argv[], bool choosePlatform)
{
    qt.argv.assign(argv, argv + argc);
    if (choosePlatform)
        qt.argv.insert(qt.argv.begin() + std::min(argc, 1), {kPlatformOption, kXcbThenWayland});
    qt.argc = int(qt.argv.size());
    qt.argv.push_back(nullptr);
}

// What Qt said of the X display it could not open, on its way to Wayland.
bool aboutTheXAttempt(const HeldMessage &message)
{
    return message.said.category == "qt.qpa.xcb"
        || (message.said.category == "qt.qpa.plugin"
            && message.said.text.startsWith(u"Could not load the Qt platform plugin \"xcb\""));
}

} // namespace

// Goes through the messages in order, as each plugin's own complaint comes before the general one
// that it could not be loaded. For "could not connect to display :5" followed by "Could not load
// the Qt platform plugin "xcb"", only the display is reported: explained is true by then, so the
// general reason is dropped, and the flag is cleared for the next plugin.
QByteArray startFailure(const std::vector<StartMessage> &said, const QString &fatal)
{
    static const QRegularExpression display(u"^could not connect to display ?(.*)$"_s);
    static const QRegularExpression notFound(u"^Could not find the Qt platform plugin \"([^\"]*)\""_s);
    static const QRegularExpression notLoaded(u"^Could not load the Qt platform plugin \"([^\"]*)\""_s);
    QStringList reasons;
    bool explained = false;   // the plugin being tried has said why it failed
    bool missing = false;
    for (const StartMessage &message : said) {
        QRegularExpressionMatch match;
        if (message.category == "qt.qpa.xcb" && (match = display.match(message.text)).hasMatch()) {
            reasons.append(displayReason(match.captured(1).trimmed()));
            explained = true;
        } else if (message.text.startsWith(u"Failed to create wl_display")) {
            reasons.append(compositorReason());
            explained = true;
        } else if (message.category == "qt.qpa.plugin" && (match = notFound.match(message.text)).hasMatch()) {
            reasons.append(u"нет платформенного модуля Qt «%1»"_s.arg(match.captured(1)));
            missing = true;
            explained = false;
        } else if (message.category == "qt.qpa.plugin" && (match = notLoaded.match(message.text)).hasMatch()) {
            if (!explained)
                reasons.append(u"не удалось загрузить платформенный модуль Qt «%1»"_s.arg(match.captured(1)));
            explained = false;
        }
    }
    reasons.removeDuplicates();
    // None of the known messages came, so the first line of the fatal text has to serve as the
    // reason.
    if (reasons.isEmpty())
        reasons.append(u"не удалось запустить Qt: «%1»"_s.arg(fatal.section(u'\n', 0, 0).trimmed()));
    QString line = u"sarvalon: "_s + reasons.join(u"; "_s);
    const QString availableMark = u"Available platform plugins are: "_s;
    // The list of plugins helps only when one was not found. It is cut at the end of its line and
    // loses its full stop: "wayland, xcb." gives "wayland, xcb".
    if (const qsizetype at = fatal.indexOf(availableMark); missing && at >= 0) {
        QString available = fatal.mid(at + availableMark.size()).section(u'\n', 0, 0).trimmed();
        if (available.endsWith(u'.'))
            available.chop(1);
        line += u"; доступны: "_s + available;
    }
    return line.toUtf8() + '\n';
}

std::optional<int> readCommandLine(int argc, char *argv[], QtArguments &qt)
{
    bool platformChosen = false;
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
            platformChosen = platformChosen || name == "platform";
        } else if (!isOneOf(name, kQtFlags) && !startsWithOneOf(name, kQtOptionsWithEquals)) {
            return wrongArgument("неизвестный параметр «" + argument.toByteArray() + "»");
        }
    }

    OpeningGuard &g = guard();
    g.platformChosen = choosesPlatform(platformChosen);
    setQtArguments(qt, argc, argv, g.platformChosen);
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
    // Falling back to Wayland is what the program's choice means where XWayland can't be reached.
    if (g.platformChosen && QGuiApplication::platformName() != u"xcb"_s)
        std::erase_if(held, aboutTheXAttempt);
    for (const HeldMessage &message : held) {
        const QMessageLogContext context(message.file.constData(), message.line, message.function.constData(),
                                         message.said.category.constData());
        qt_message_output(message.type, context, message.said.text);
    }
}

} // namespace app
