// The window under the themes that people run, in a real X server: every text of the three panels
// against what is drawn behind it, read from the rendered pixels, and its font against the
// definition. A platform theme is chosen when the application starts, so each theme is a run of
// its own: `tst_themes THEME`, THEME one of the names in kThemes.
#include <form1fixture.h>

#include <colours.h>
#include <windowdef.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct Theme
{
    const char *name;
    const char *platformTheme;   // QT_QPA_PLATFORMTHEME; none: Qt's own look
    const char *gtkTheme;        // GTK_THEME
    bool qt6ctDarker;            // qt6ct's "darker" scheme and DejaVu Sans 11, from a config folder
    bool changedWhileShown;      // a dark palette and a 14 pt font set on the application later
};

constexpr Theme kThemes[] = {
    {"default", nullptr, nullptr, false, false},
    {"gtk3-adwaita-dark", "gtk3", "Adwaita:dark", false, false},
    {"qt6ct-darker", "qt6ct", nullptr, true, false},
    {"changed-while-shown", nullptr, nullptr, false, true},
};

const Theme *g_theme = nullptr;

const char kQt6ctConfig[] = R"([Appearance]
color_scheme_path=/usr/share/qt6ct/colors/darker.conf
custom_palette=true
standard_dialogs=default
style=Fusion

[Fonts]
fixed="DejaVu Sans Mono,11,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
general="DejaVu Sans,11,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
)";

double contrast(QRgb a, QRgb b)
{
    return app::contrastRatio(QColor(a), QColor(b));
}

struct Reading
{
    QRgb back = 0;   // the colour most of the region is drawn in
    QRgb text = 0;   // the pixel that stands out from it the most: the core of a glyph
    double ratio = 1;
};

Reading readText(const QImage &image, const QRect &region)
{
    std::map<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    Reading r;
    r.back = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
    r.text = r.back;
    for (const auto &[colour, count] : counts) {
        if (contrast(colour, r.back) > r.ratio) {
            r.ratio = contrast(colour, r.back);
            r.text = colour;
        }
    }
    return r;
}

// The width of the columns of a region that hold ink: pixels that stand out from the back colour.
int inkWidth(const QImage &image, const QRect &region, QRgb back)
{
    int first = -1, last = -1;
    for (int x = region.left(); x <= region.right(); ++x) {
        for (int y = region.top(); y <= region.bottom(); ++y) {
            if (contrast(image.pixel(x, y), back) >= 1.5) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The same for a text drawn on its own, with nothing to cut it.
int freeInkWidth(const QString &text, QFont font)
{
    font.setResolveMask(QFont::AllPropertiesResolved);   // a widget's font leaves it empty: nothing of the image's own
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() + 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(20, metrics.ascent() + 5, text);
    painter.end();
    return inkWidth(image, image.rect(), qRgb(255, 255, 255));
}

QString rgbText(QRgb c)
{
    return u"(%1, %2, %3)"_s.arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Where a control draws its text, inside its frame or bevel, in the control's coordinates.
QRect textArea(QWidget *w)
{
    if (auto *box = qobject_cast<QGroupBox *>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = box->alignment();
        return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    }
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->contentsRect();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->lineEdit()->geometry();
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
        return area->viewport()->geometry().adjusted(2, 2, -2, -2);   // clear of a label that overlaps the border
    return w->rect().adjusted(3, 3, -3, -3);   // a button's bevel, a box's frame
}

// The font that the control's text is drawn in.
QFont drawnFont(QWidget *w)
{
    if (auto *rich = qobject_cast<QTextEdit *>(w)) {
        QTextCursor cursor(rich->document());
        cursor.setPosition(1);
        return cursor.charFormat().font().resolve(rich->document()->defaultFont());
    }
    return w->font();
}

// The font that the definition gives the control's text.
app::FontDef definedFont(const QString &name)
{
    const app::ControlDef *def = app::findControl(name.toLatin1());
    if (def && def->richText)
        return def->richText->font;
    if (def && def->font)
        return *def->font;
    return app::form1Window().defaultFont;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x30, 0x30, 0x30), base(0x20, 0x20, 0x20), text(0xf0, 0xf0, 0xf0);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor shown = group == QPalette::Disabled ? QColor(0x80, 0x80, 0x80) : text;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::WindowText, shown);
        p.setColor(group, QPalette::ButtonText, shown);
        p.setColor(group, QPalette::Text, shown);
        p.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
    }
    return p;
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 100 && palette.color(QPalette::WindowText).lightness() > 150;
}

} // namespace

class TestThemes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void texts_data();
    void texts();
    void menusKeepTheirFont();

private:
    std::unique_ptr<Form1Fixture> m_form;
};

void TestThemes::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb"_s, "needs a real X server: run under xvfb-run");
    QVERIFY2(g_theme, "no theme chosen");
    m_form = std::make_unique<Form1Fixture>(false);
    QMainWindow *window = m_form->window();
    // Shown but never activated: the Activate handler leaves all three panels in place.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    m_form->form().Lst1.addItem(u"Треугольник"_s);
    m_form->Cbo2()->setEditText(u"Геометрия"_s);
    QTest::qWait(200);   // a platform theme applies its settings after the start

    if (g_theme->platformTheme) {
        // The theme must really be in force, or this run tests nothing.
        QVERIFY2(isDark(QApplication::palette()), "the platform theme gave no dark palette");
        if (g_theme->qt6ctDarker)
            QCOMPARE(QFontInfo(QApplication::font()).family(), u"DejaVu Sans"_s);
    }
    if (g_theme->changedWhileShown) {
        QApplication::setPalette(darkPalette());
        QFont large(u"DejaVu Sans"_s);
        large.setPointSize(14);
        QApplication::setFont(large);
        QTest::qWait(50);
    }
}

void TestThemes::cleanupTestCase()
{
    m_form.reset();
}

void TestThemes::texts_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<double>("least");   // the lowest contrast allowed

    const auto row = [](const char *panel, const QString &control, bool disabled = false) {
        QTest::newRow(qPrintable(control + (disabled ? u" disabled"_s : QString())))
            << QString::fromLatin1(panel) << control << disabled << (disabled ? 3.0 : 4.5);
    };
    for (const char *control : {"Frm1", "Lbl1", "Cbo1", "Lbl2", "Cbo2", "Text1", "Lbl3", "Txt2", "Lbl4", "RTB1",
                                "Lst1", "Frm2", "Cmd1", "Cmd2", "Cmd3", "Cmd4"})
        row("Frm1", QString::fromLatin1(control));
    row("Frm1", u"Cmd1"_s, true);
    row("RTB", u"RTB"_s);
    row("Frm3", u"Frm3"_s);
    for (int i = 0; i < int(app::form1Cells().size()); ++i)
        row("Frm3", app::cellName(app::form1CellArray(), i));
    row("Frm3", u"Command1"_s);
}

void TestThemes::texts()
{
    QFETCH(QString, panel);
    QFETCH(QString, control);
    QFETCH(bool, disabled);
    QFETCH(double, least);

    QWidget *w = m_form->widget(control.toLatin1().constData());
    QVERIFY(w);
    w->setEnabled(!disabled);
    QWidget *panelWidget = m_form->widget(panel.toLatin1().constData());
    const QImage image = panelWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    w->setEnabled(true);

    const QRect area = textArea(w).translated(w->mapTo(panelWidget, QPoint()));
    const Reading r = readText(image, area);
    if (r.ratio < least) {
        const QString shot = u"tst_themes-%1-%2.png"_s.arg(QString::fromLatin1(g_theme->name), control);
        image.copy(area).save(shot);
        qInfo("the text's area: %s", qPrintable(QDir(shot).absolutePath()));
    }
    QVERIFY2(r.ratio >= least, qPrintable(u"%1 on %2: %3:1"_s.arg(rgbText(r.text), rgbText(r.back)).arg(r.ratio, 0, 'f', 2)));

    if (auto *label = qobject_cast<QLabel *>(w)) {   // the caption is drawn whole
        const int whole = freeInkWidth(label->text(), label->font());
        QVERIFY2(inkWidth(image, area, r.back) >= whole - 1, qPrintable(u"%1 of %2 pixels"_s.arg(inkWidth(image, area, r.back)).arg(whole)));
    }

    const app::FontDef defined = definedFont(control);
    const QFont font = drawnFont(w);
    QCOMPARE(font.pointSizeF(), defined.pointSize);
    QCOMPARE(font.bold(), defined.bold);
    QCOMPARE(font.italic(), defined.italic);
    if (QFontDatabase::families().contains(u"PT Sans"_s))
        QCOMPARE(QFontInfo(font).family(), u"PT Sans"_s);
}

void TestThemes::menusKeepTheirFont()
{
    // The menu bar and the popups of the menu tree keep the default font too.
    QList<QWidget *> menus{m_form->window()->menuBar()};
    for (QMenu *menu : m_form->window()->findChildren<QMenu *>(QRegularExpression(u"^mnu_"_s)))
        menus.append(menu);
    QVERIFY(menus.size() > 1);
    for (QWidget *menu : menus) {
        QVERIFY2(menu->font().pointSizeF() == app::form1Window().defaultFont.pointSize,
                 qPrintable(u"%1: %2 pt"_s.arg(menu->objectName()).arg(menu->font().pointSizeF())));
        QVERIFY2(!menu->font().bold() && !menu->font().italic(), qPrintable(menu->objectName()));
        if (QFontDatabase::families().contains(u"PT Sans"_s))
            QCOMPARE(QFontInfo(menu->font()).family(), u"PT Sans"_s);
    }
}

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs("usage: tst_themes THEME [Qt Test options]\n", stderr);
        return 2;
    }
    for (const Theme &theme : kThemes) {
        if (std::strcmp(theme.name, argv[1]) == 0)
            g_theme = &theme;
    }
    if (!g_theme) {
        std::fprintf(stderr, "tst_themes: unknown theme %s\n", argv[1]);
        return 2;
    }
    std::copy(argv + 2, argv + argc + 1, argv + 1);
    --argc;

    // No settings of the user's reach the run: the platform themes read them from here.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("NO_AT_BRIDGE", "1");   // GTK's accessibility bridge stays out of the process
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("GTK_THEME");
    if (g_theme->platformTheme)
        qputenv("QT_QPA_PLATFORMTHEME", g_theme->platformTheme);
    if (g_theme->gtkTheme)
        qputenv("GTK_THEME", g_theme->gtkTheme);
    if (g_theme->qt6ctDarker) {
        QDir(config.path()).mkpath(u"qt6ct"_s);
        QFile file(config.filePath(u"qt6ct/qt6ct.conf"_s));
        if (!file.open(QIODevice::WriteOnly) || file.write(kQt6ctConfig) < 0)
            return 1;
    }

    QApplication application(argc, argv);
    TestThemes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_themes.moc"
