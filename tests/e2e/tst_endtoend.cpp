// The built program in a real X server without a window manager: real mouse clicks and key
// presses through XTEST (xdotool), windows found with xwininfo, and what a person sees read from
// screenshots of the screen. Every place clicked is computed from the window definition.
#include "checked.h"
#include "programenv.h"

#include <twips.h>
#include <windowdef.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeout = 10000;   // ms; the X server is shared with a busy machine
constexpr int kClientWidth = 533;
constexpr int kClientHeight = 420;
const QColor kDarkGreen(0, 128, 0);
const QColor kLightGreen(192, 255, 192);

// XTEST keys reach the program through the server's keymap. When a character is missing there,
// xdotool binds it to a spare key for one stroke and unbinds it right after, and Qt, which reads
// the new map later, often loses the character. So the Cyrillic letters get keys of their own
// before the program starts: the keyboard a Russian user has.
const char *const kCyrillicKeysyms[] = {
    "a", "be", "ve", "ghe", "de", "ie", "io", "zhe", "ze", "i", "shorti", "ka", "el", "em", "en", "o", "pe",
    "er", "es", "te", "u", "ef", "ha", "tse", "che", "sha", "shcha", "hardsign", "yeru", "softsign", "e", "yu", "ya"};
constexpr int kFirstSpareKeycode = 210;   // media keys of the evdev map, unused here

QByteArray cyrillicKeymap()
{
    QByteArray symbols;
    int keycode = kFirstSpareKeycode;
    for (const char *name : kCyrillicKeysyms) {
        const QByteArray lower = QByteArray("Cyrillic_") + name;
        symbols += "    override key <I" + QByteArray::number(keycode++) + "> { [ " + lower + ", "
                   + "Cyrillic_" + QByteArray(name).toUpper() + " ] };\n";
    }
    return "xkb_keymap {\n"
           "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
           "  xkb_types { include \"complete\" };\n"
           "  xkb_compat { include \"complete\" };\n"
           "  xkb_symbols { include \"pc+us+inet(evdev)\"\n"
           + symbols +
           "  };\n"
           "  xkb_geometry { include \"pc(pc105)\" };\n"
           "};\n";
}

struct ToolResult
{
    bool ok = false;
    QByteArray output;
    QByteArray errors;
};

// Runs a command-line tool to its end. The tools read and print window names and typed text in the
// locale's encoding, so they get a UTF-8 one.
ToolResult runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(kTimeout))
        return {false, {}, program.toUtf8() + ": not started"};
    process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(kTimeout);
    return {finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// A top-level window of the X server as xwininfo reports it.
struct TopLevel
{
    QString id;   // "0x200006"
    QString name;
    QRect rect;   // on the screen
    bool viewable = false;
    bool overrideRedirect = false;
};

std::optional<TopLevel> windowInfo(const QString &id)
{
    const ToolResult info = runTool(u"xwininfo"_s, {u"-id"_s, id});
    if (!info.ok)
        return std::nullopt;   // gone meanwhile
    const QString text = QString::fromUtf8(info.output);
    const auto number = [&](QStringView label) {
        const QRegularExpression re(u"^\\s*"_s + label.toString() + u":\\s*(-?\\d+)"_s, QRegularExpression::MultilineOption);
        return re.match(text).captured(1).toInt();
    };
    TopLevel w;
    w.id = id;
    w.name = QRegularExpression(u"Window id: \\S+ \"(.*)\""_s).match(text).captured(1);
    w.rect = QRect(number(u"Absolute upper-left X"), number(u"Absolute upper-left Y"), number(u"Width"),
                   number(u"Height"));
    w.viewable = text.contains(u"Map State: IsViewable"_s);
    w.overrideRedirect = text.contains(u"Override Redirect State: yes"_s);
    return w;
}

QList<TopLevel> viewableTopLevels()
{
    QList<TopLevel> result;
    const ToolResult tree = runTool(u"xwininfo"_s, {u"-root"_s, u"-children"_s});
    static const QRegularExpression child(u"^\\s+(0x[0-9a-f]+) "_s, QRegularExpression::MultilineOption);
    for (auto it = child.globalMatch(QString::fromUtf8(tree.output)); it.hasNext();) {
        const std::optional<TopLevel> w = windowInfo(it.next().captured(1));
        if (w && w->viewable && !w->rect.isEmpty())
            result.append(*w);
    }
    return result;
}

bool isInk(QRgb pixel)
{
    return qGray(pixel) < 128;   // text, dark or antialiased, on a light background
}

struct Span
{
    int first = 0;
    int last = 0;
    int centre() const { return (first + last) / 2; }
};

// The runs of rows (or of columns) of a region that hold ink, a run going on across gaps of at
// most maxGap blank lines: the lines of text of a list, the items of a menu, the menu titles.
QList<Span> inkSpans(const QImage &image, const QRect &region, Qt::Orientation lines, int maxGap)
{
    QList<Span> spans;
    const bool rows = lines == Qt::Horizontal;
    const int count = rows ? region.height() : region.width();
    const int across = rows ? region.width() : region.height();
    for (int i = 0; i < count; ++i) {
        bool ink = false;
        for (int j = 0; j < across && !ink; ++j)
            ink = rows ? isInk(image.pixel(region.left() + j, region.top() + i))
                       : isInk(image.pixel(region.left() + i, region.top() + j));
        if (!ink)
            continue;
        if (!spans.isEmpty() && i - spans.last().last - 1 <= maxGap)
            spans.last().last = i;
        else
            spans.append({i, i});
    }
    return spans;
}

int inkCount(const QImage &image, const QRect &region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            count += isInk(image.pixel(x, y));
    return count;
}

// A control's rectangle in the window's client area, from the definition: its place inside its
// container, plus the places of the containers up to the window.
QRect definedRect(const char *name)
{
    QRect rect;
    bool own = true;
    for (const char *current = name; std::strcmp(current, app::form1Window().name) != 0;) {
        const app::ControlDef *def = app::findControl(current);
        if (!def)
            return {};
        const QRect place = app::toPixels(def->place);
        rect = own ? place : rect.translated(place.topLeft());
        own = false;
        current = def->container;
    }
    return rect;
}

// A bare spot of the term-entry panel, between the subject row and the topic row.
QPoint inTermPanel()
{
    return definedRect("Cbo2").topLeft() + QPoint(10, -12);
}

QString colourText(QRgb rgb)
{
    return u"(%1, %2, %3)"_s.arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
}

} // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpScreenAndExit();
    void termListRoad();
    void saveAtExit_data();
    void saveAtExit();
    void recoveryAfterASignal_data();
    void recoveryAfterASignal();
    void endWhileTheDiskHangs_data();
    void endWhileTheDiskHangs();

private:
    // The program and its window.
    void startProgram();
    QRect onScreen(const char *control) const;
    QImage grabScreen(const QRect &rect) const;
    QImage grabClient() const { return grabScreen(m_client); }
    void waitForNewWindow(const QString &name, bool overrideRedirect, TopLevel *found) const;
    void waitForWindowGone(const QString &id) const;
    void waitForEnd() const;

    // Real input.
    void click(QPoint screen) const;
    void type(const QString &text) const;
    void key(const char *keysym) const;

    // The menu bar, seen as a person sees it: the titles and items are where their text is.
    void openFileMenu(TopLevel *popup) const;
    void chooseFileMenuItem(int item) const;   // by position; -1 is the last one

    // The term list as shown: one run of text per entry.
    QRect listText() const;   // the inside of Lst1, without its frame
    QList<QImage> shownEntries() const;
    void waitForShownEntries(qsizetype count) const;
    void showTermEntryPanel() const;
    void addTerms(const QString &topic, const QStringList &terms) const;

    QString m_executable;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_program;
    QProcessEnvironment m_environment;
    TopLevel m_window;
    QRect m_client;   // the client area below the menu bar, on the screen
};

void tst_EndToEnd::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb"_s,
             "needs a real X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    m_executable = qEnvironmentVariable("SARVALON_EXECUTABLE");
    QVERIFY2(!m_executable.isEmpty(), "SARVALON_EXECUTABLE names the program to test");
    // This test's own connection keeps the server from resetting, so the keymap stays.
    const ToolResult keymap = runTool(u"xkbcomp"_s, {u"-w"_s, u"0"_s, u"-"_s, qEnvironmentVariable("DISPLAY")},
                                      cyrillicKeymap());
    QVERIFY2(keymap.ok, keymap.errors.constData());
}

void tst_EndToEnd::init()
{
    cleanup();   // after a failed init() Qt Test calls no cleanup()
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    CHECKED(programEnvironment(*m_dir, m_environment));
    CHECKED(startProgram());
    // The start-up screen is in place once the term-entry panel has been hidden.
    QTRY_COMPARE_WITH_TIMEOUT(QColor(grabClient().pixel(inTermPanel())), kDarkGreen, kTimeout);
}

// Starts the program in the test's folder and waits for its main window.
void tst_EndToEnd::startProgram()
{
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(m_environment);
    m_program->setWorkingDirectory(m_dir->path());
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_program->start(m_executable, {});
    QVERIFY2(m_program->waitForStarted(kTimeout), qPrintable(m_program->errorString()));

    m_window = {};   // a new client may get the ids of the one before
    CHECKED(waitForNewWindow(u"Сарвалон"_s, false, &m_window));
    // A box that asks at start-up bears the same title: the main window is the one of its width.
    const auto mainWindow = [this] {
        for (const TopLevel &w : viewableTopLevels()) {
            if (w.name == m_window.name && !w.overrideRedirect && w.rect.width() == kClientWidth)
                m_window = w;
        }
        return m_window.rect.width() == kClientWidth;
    };
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow(), kTimeout);
    m_client = m_window.rect.adjusted(0, m_window.rect.height() - kClientHeight, 0, 0);
}

void tst_EndToEnd::cleanup()
{
    if (QTest::currentTestFailed()) {   // what the screen showed, for the one who reads the failure
        const QString shot = u"tst_endtoend-%1.png"_s.arg(QString::fromLatin1(QTest::currentTestFunction()));
        if (grabScreen(QGuiApplication::primaryScreen()->geometry()).save(shot))
            qInfo("screen at the failure: %s", qPrintable(QDir(shot).absolutePath()));
    }
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(kTimeout);
    }
    m_program.reset();
    m_dir.reset();
}

QRect tst_EndToEnd::onScreen(const char *control) const
{
    return definedRect(control).translated(m_client.topLeft());
}

QImage tst_EndToEnd::grabScreen(const QRect &rect) const
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A window shown now that is not the main window.
void tst_EndToEnd::waitForNewWindow(const QString &name, bool overrideRedirect, TopLevel *found) const
{
    TopLevel seen;
    const auto look = [&] {
        for (const TopLevel &w : viewableTopLevels()) {
            if (w.id != m_window.id && w.overrideRedirect == overrideRedirect && (name.isNull() || w.name == name)) {
                seen = w;
                return true;
            }
        }
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(look(), qPrintable(u"no window \"%1\" appeared"_s.arg(name)), kTimeout);
    // Shown means drawn: the window holds some text and two screenshots in a row agree.
    QImage before;
    const auto drawn = [&] {
        const QImage now = grabScreen(seen.rect);
        const bool still = now == before && inkCount(now, now.rect()) > 0;
        before = now;
        return still;
    };
    QTRY_VERIFY_WITH_TIMEOUT(drawn(), kTimeout);
    *found = seen;
}

void tst_EndToEnd::waitForWindowGone(const QString &id) const
{
    const auto shown = [&] {
        const std::optional<TopLevel> w = windowInfo(id);
        return w && w->viewable;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!shown(), kTimeout);
}

void tst_EndToEnd::waitForEnd() const
{
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
}

void tst_EndToEnd::click(QPoint screen) const
{
    const ToolResult r = runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(screen.x()),
                                               QString::number(screen.y()), u"click"_s, u"1"_s});
    QVERIFY2(r.ok, r.errors.constData());
}

void tst_EndToEnd::type(const QString &text) const
{
    const ToolResult r = runTool(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"15"_s, u"--"_s, text});
    QVERIFY2(r.ok, r.errors.constData());
}

void tst_EndToEnd::key(const char *keysym) const
{
    const ToolResult r = runTool(u"xdotool"_s, {u"key"_s, QString::fromLatin1(keysym)});
    QVERIFY2(r.ok, r.errors.constData());
}

void tst_EndToEnd::openFileMenu(TopLevel *popup) const
{
    const int menuBarHeight = m_client.top() - m_window.rect.top();
    const QRect menuBar(m_window.rect.topLeft(), QSize(m_window.rect.width(), menuBarHeight));
    const QImage bar = grabScreen(menuBar);
    const QList<Span> titles = inkSpans(bar, bar.rect(), Qt::Vertical, 4);
    QVERIFY2(!titles.isEmpty(), "the menu bar shows no titles");
    CHECKED(click(menuBar.topLeft() + QPoint(titles.first().centre(), menuBarHeight / 2)));   // "Файл"
    CHECKED(waitForNewWindow(QString(), true, popup));
}

void tst_EndToEnd::chooseFileMenuItem(int item) const
{
    TopLevel popup;
    CHECKED(openFileMenu(&popup));
    const QImage menu = grabScreen(popup.rect);
    const QList<Span> items = inkSpans(menu, menu.rect(), Qt::Horizontal, 2);
    const qsizetype index = item < 0 ? items.size() + item : item;
    QVERIFY2(index >= 0 && index < items.size(), qPrintable(u"the menu shows %1 items"_s.arg(items.size())));
    CHECKED(click(popup.rect.topLeft() + QPoint(popup.rect.width() / 2, items.at(index).centre())));
    CHECKED(waitForWindowGone(popup.id));
}

QRect tst_EndToEnd::listText() const
{
    return onScreen("Lst1").adjusted(3, 3, -3, -3);
}

QList<QImage> tst_EndToEnd::shownEntries() const
{
    const QImage list = grabScreen(listText());
    QList<QImage> entries;
    for (const Span &line : inkSpans(list, list.rect(), Qt::Horizontal, 2))
        entries.append(list.copy(0, line.first, list.width(), line.last - line.first + 1));
    return entries;
}

void tst_EndToEnd::waitForShownEntries(qsizetype count) const
{
    QTRY_COMPARE_WITH_TIMEOUT(shownEntries().size(), count, kTimeout);
}

void tst_EndToEnd::showTermEntryPanel() const
{
    CHECKED(chooseFileMenuItem(0));   // "Создать термин"
    QTRY_COMPARE_WITH_TIMEOUT(QColor(grabClient().pixel(inTermPanel())), kLightGreen, kTimeout);
}

// The topic into the topic box, then each term into the term box and Enter.
void tst_EndToEnd::addTerms(const QString &topic, const QStringList &terms) const
{
    CHECKED(click(onScreen("Cbo2").center()));
    CHECKED(type(topic));
    CHECKED(click(onScreen("Txt2").center()));
    qsizetype shown = shownEntries().size();
    for (const QString &term : terms) {
        CHECKED(type(term));
        CHECKED(key("Return"));
        shown += shown == 0 ? 2 : 1;   // the topic line comes with the first term
        CHECKED(waitForShownEntries(shown));
    }
}

void tst_EndToEnd::startUpScreenAndExit()
{
    QCOMPARE(m_window.name, u"Сарвалон"_s);
    QCOMPARE(m_window.rect.width(), kClientWidth);

    // The client area starts right below the menu bar: its first row is the window's green.
    const QImage window = grabScreen(m_window.rect);
    const int menuBarHeight = m_client.top() - m_window.rect.top();
    QVERIFY2(menuBarHeight >= 15 && menuBarHeight <= 40, qPrintable(QString::number(menuBarHeight)));
    QCOMPARE(QColor(window.pixel(2, menuBarHeight)), kDarkGreen);
    QVERIFY(QColor(window.pixel(2, menuBarHeight - 1)) != kDarkGreen);
    QCOMPARE(QColor(window.pixel(window.width() - 1, window.height() - 1)), kDarkGreen);

    // Only the message panel shows: every pixel outside it is the window's dark green, the hidden
    // frames included.
    const QImage client = grabClient();
    const QRect panel = definedRect("RTB");
    for (int y = 0; y < client.height(); ++y) {
        for (int x = 0; x < client.width(); ++x) {
            if (panel.adjusted(-1, -1, 1, 1).contains(x, y))
                continue;
            if (QColor(client.pixel(x, y)) != kDarkGreen)
                QFAIL(qPrintable(u"client pixel (%1, %2) is %3, not dark green"_s.arg(x).arg(y).arg(
                    colourText(client.pixel(x, y)))));
        }
    }

    // The panel is light green with the welcome in dark letters, centred.
    const QRect inside = panel.adjusted(2, 2, -2, -2);
    int light = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            light += QColor(client.pixel(x, y)) == kLightGreen;
    QVERIFY2(light > inside.width() * inside.height() * 7 / 10, qPrintable(QString::number(light)));
    const QList<Span> columns = inkSpans(client, inside, Qt::Vertical, inside.width());
    QCOMPARE(columns.size(), 1);
    QVERIFY2(columns.first().last - columns.first().first > inside.width() / 2, "the welcome is too narrow");
    QVERIFY2(columns.first().first > 0 && columns.first().last < inside.width() - 1, "the welcome is cut off");
    const int textCentre = inside.left() + columns.first().centre();
    QVERIFY2(qAbs(textCentre - panel.center().x()) <= 6,
             qPrintable(u"text centre %1, panel centre %2"_s.arg(textCentre).arg(panel.center().x())));
    QCOMPARE(inkSpans(client, inside, Qt::Horizontal, 2).size(), 2);   // wrapped: "Добро" over "пожаловать!!!"

    CHECKED(chooseFileMenuItem(-1));   // "Выход"
    CHECKED(waitForEnd());
}

void tst_EndToEnd::termListRoad()
{
    CHECKED(showTermEntryPanel());
    QCOMPARE(shownEntries().size(), 0);

    // Enter in the term box adds; so does a click on "Добавить термин в список".
    CHECKED(addTerms(u"Животные"_s, {u"кот"_s}));
    CHECKED(type(u"собака"_s));
    CHECKED(click(onScreen("Cmd1").center()));
    CHECKED(waitForShownEntries(3));
    CHECKED(type(u"ёж"_s));
    CHECKED(key("Return"));
    CHECKED(waitForShownEntries(4));
    const QList<QImage> added = shownEntries();

    // A click on "собака", then "Удалить термин из списка": the others stay in their order.
    const QRect text = listText();
    const QList<Span> lines = inkSpans(grabScreen(text), QRect(QPoint(), text.size()), Qt::Horizontal, 2);
    CHECKED(click(text.topLeft() + QPoint(text.width() / 4, lines.at(2).centre())));
    CHECKED(click(onScreen("Cmd2").center()));
    CHECKED(waitForShownEntries(3));
    const QList<QImage> kept = shownEntries();
    const QList<QImage> expected = {added.at(0), added.at(1), added.at(3)};
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(kept.at(i) == expected.at(i), qPrintable(u"line %1 of the list changed"_s.arg(i + 1)));

    // "Очистить список" asks; Esc keeps the list.
    TopLevel box;
    CHECKED(click(onScreen("Cmd3").center()));
    CHECKED(waitForNewWindow(u"Сарвалон"_s, false, &box));
    CHECKED(key("Escape"));
    CHECKED(waitForWindowGone(box.id));
    QVERIFY(shownEntries() == kept);

    // Return answers OK: the list empties.
    CHECKED(click(onScreen("Cmd3").center()));
    CHECKED(waitForNewWindow(u"Сарвалон"_s, false, &box));
    CHECKED(key("Return"));
    CHECKED(waitForWindowGone(box.id));
    CHECKED(waitForShownEntries(0));

    // An empty list ends at once.
    CHECKED(chooseFileMenuItem(-1));
    CHECKED(waitForEnd());
}

void tst_EndToEnd::saveAtExit_data()
{
    QTest::addColumn<QByteArray>("answer");   // to "Сохранить список терминов перед выходом?"
    QTest::newRow("Esc goes back, the button saves, then Выход ends at once") << QByteArray("Escape");
    QTest::newRow("Return is Да: saves, then ends") << QByteArray("Return");
}

void tst_EndToEnd::saveAtExit()
{
    QFETCH(QByteArray, answer);
    const QString topic = u"ЖИВОТНЫЕ и Ёлки"_s;
    // Every Cyrillic letter, small and capital, and each entry short enough to need no scroll bar.
    const QStringList terms = {u"Съешь же ещё этих"_s, u"мягких французских булок,"_s, u"да выпей чаю"_s,
                               u"ЁЙЦУКЕНГШЩЗХЪ"_s, u"ФЫВАПРОЛДЖЭ"_s, u"ЯЧСМИТЬБЮ"_s};
    CHECKED(showTermEntryPanel());
    CHECKED(addTerms(topic, terms));

    // "Выход" with unsaved terms asks first.
    TopLevel question;
    CHECKED(chooseFileMenuItem(-1));
    CHECKED(waitForNewWindow(u"Сарвалон"_s, false, &question));
    CHECKED(key(answer.constData()));
    CHECKED(waitForWindowGone(question.id));
    const bool savedByQuestion = answer == "Return";
    if (!savedByQuestion) {
        QCOMPARE(m_program->state(), QProcess::Running);
        QCOMPARE(shownEntries().size(), terms.size() + 1);
        CHECKED(click(onScreen("Cmd4").center()));   // "Записать в файл"
    }

    // The save dialog asks for a name; ".txt" is added to it.
    TopLevel dialog;
    CHECKED(waitForNewWindow(u"Сохранить список терминов"_s, false, &dialog));
    CHECKED(type(m_dir->filePath(u"термины"_s)));
    CHECKED(key("Return"));
    const QString path = m_dir->filePath(u"термины.txt"_s);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), kTimeout);   // renamed into place when complete

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.startsWith("\xC6\xC8\xC2\xCE\xD2\xCD\xDB\xC5 \xE8 \xA8\xEB\xEA\xE8\r\n"),
             bytes.toHex(' ').constData());
    QStringDecoder cp1251("windows-1251");
    QCOMPARE(QString(cp1251(bytes)), QStringList(QStringList{topic} + terms).join(u"\r\n"_s) + u"\r\n"_s);

    if (!savedByQuestion) {
        CHECKED(waitForWindowGone(dialog.id));
        QCOMPARE(m_program->state(), QProcess::Running);
        CHECKED(chooseFileMenuItem(-1));   // saved: "Выход" asks nothing
    }
    CHECKED(waitForEnd());
}

void tst_EndToEnd::recoveryAfterASignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("restore");   // the answer to the offer: Да, or Нет
    QTest::newRow("kill -9 1.2 s after the last change, Да") << int(SIGKILL) << true;
    QTest::newRow("SIGTERM right after the last change, Да") << int(SIGTERM) << true;
    QTest::newRow("SIGTERM, Нет") << int(SIGTERM) << false;
}

void tst_EndToEnd::recoveryAfterASignal()
{
    QFETCH(int, signal);
    QFETCH(bool, restore);
    const QStringList terms = {u"Съешь же ещё этих"_s, u"мягких французских булок,"_s, u"да выпей чаю"_s};
    CHECKED(showTermEntryPanel());
    CHECKED(addTerms(u"Фраза"_s, terms));
    const QList<QImage> typed = shownEntries();

    if (signal == SIGKILL)
        QTest::qWait(1200);   // the promise: a change is on the disk within a second
    QVERIFY(::kill(pid_t(m_program->processId()), signal) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);
    QCOMPARE(m_program->exitStatus(), QProcess::CrashExit);
    QCOMPARE(m_program->exitCode(), signal);   // ended by the signal itself, with no question
    const QDir state(m_dir->filePath(u"home/.local/state/sarvalon"_s));
    QCOMPARE(state.entryList({u"*.copy"_s}, QDir::Files).size(), 1);

    // The next start shows its welcome and asks; Return is Да, Tab and Space choose Нет.
    CHECKED(startProgram());
    TopLevel offer;
    CHECKED(waitForNewWindow(u"Сарвалон"_s, false, &offer));
    if (restore) {
        CHECKED(key("Return"));
    } else {
        CHECKED(key("Tab"));
        CHECKED(key("space"));
    }
    CHECKED(waitForWindowGone(offer.id));
    CHECKED(showTermEntryPanel());
    if (!restore) {
        QCOMPARE(shownEntries().size(), 0);
        QCOMPARE(state.entryList({u"*.copy"_s}, QDir::Files).size(), 0);
        CHECKED(chooseFileMenuItem(-1));   // nothing to lose: "Выход" ends at once
        CHECKED(waitForEnd());
        return;
    }
    QCOMPARE(shownEntries().size(), typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i)
        QVERIFY2(shownEntries().at(i) == typed.at(i), qPrintable(u"line %1 differs"_s.arg(i + 1)));

    // Restored, not saved: "Выход" asks.
    TopLevel question;
    CHECKED(chooseFileMenuItem(-1));
    CHECKED(waitForNewWindow(u"Сарвалон"_s, false, &question));
    CHECKED(key("Escape"));
    CHECKED(waitForWindowGone(question.id));
    QCOMPARE(m_program->state(), QProcess::Running);
}

// "Выход" → Нет while every sync of the program hangs: the window goes at once, and the program
// ends within 6 s, having removed its copy; a signal during that end ends it by the signal.
void tst_EndToEnd::endWhileTheDiskHangs_data()
{
    QTest::addColumn<int>("signal");   // sent once the window has gone; 0: none
    QTest::newRow("Выход, Нет") << 0;
    QTest::newRow("Выход, Нет, then SIGTERM") << int(SIGTERM);
}

void tst_EndToEnd::endWhileTheDiskHangs()
{
    QFETCH(int, signal);
    m_program->kill();
    m_program->waitForFinished(kTimeout);
    m_environment.insert(u"LD_PRELOAD"_s, QStringLiteral(SARVALON_HUNG_SYNC));
    m_environment.insert(u"SARVALON_SLOW_SYNC"_s, u"60"_s);
    CHECKED(startProgram());
    QTRY_COMPARE_WITH_TIMEOUT(QColor(grabClient().pixel(inTermPanel())), kDarkGreen, kTimeout);
    CHECKED(showTermEntryPanel());
    CHECKED(addTerms(u"Фраза"_s, {u"кот"_s}));
    const QDir state(m_dir->filePath(u"home/.local/state/sarvalon"_s));
    QTRY_COMPARE_WITH_TIMEOUT(state.entryList(QDir::Files).size(), 1, kTimeout);   // its sync hangs

    TopLevel question;
    CHECKED(chooseFileMenuItem(-1));   // "Выход"
    CHECKED(waitForNewWindow(u"Сарвалон"_s, false, &question));
    CHECKED(key("Tab"));
    const QDeadlineTimer ended(6000);
    CHECKED(key("space"));   // Нет
    const auto shown = [this] {
        const std::optional<TopLevel> w = windowInfo(m_window.id);
        return w && w->viewable;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!shown(), "the window is still on the screen", 2000);
    if (signal != 0)
        QVERIFY(::kill(pid_t(m_program->processId()), signal) == 0);
    QVERIFY2(m_program->waitForFinished(int(ended.remainingTime())), "the end waits on the disk");
    QCOMPARE(m_program->exitStatus(), signal != 0 ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), signal);
    QCOMPARE(state.entryList(QDir::Files), QStringList());
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
