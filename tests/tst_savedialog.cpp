// The save dialog as the user sees it: every text it shows, and whether each shows whole, read from
// the real dialog over a folder with a subfolder and files of several sizes, at the program's font
// and a large one.
#include <form1fixture.h>

#include <controls/qtruntime.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace Qt::StringLiterals;

namespace {

const QString kFolderName = u"подпапка"_s;
// The folder holds only 1 + 8 = 9 entries, so this is compared with the height of the view, not
// with the rows in it.
constexpr int kRowsShown = 10;

// Files of these sizes, and how the Russian reader expects each size: «байта» after 2, 3 and 4,
// «байт» after the rest and after 12, 13 and 14.
struct SizedFile
{
    int bytes;
    QString text;
};
// Each byte count appears once, because it also makes the file's name and so the key in
// expectedSizes().
const SizedFile kSizedFiles[] = {{1, u"1 байт"_s},   {3, u"3 байта"_s},   {5, u"5 байт"_s},  {12, u"12 байт"_s},
                                 {14, u"14 байт"_s}, {21, u"21 байт"_s}, {22, u"22 байта"_s}, {112, u"112 байт"_s}};

QString sizedFileName(int bytes)
{
    return u"list%1.txt"_s.arg(bytes);
}

// The size each file of the folder must show, by its name.
QHash<QString, QString> expectedSizes()
{
    QHash<QString, QString> sizes;
    for (const SizedFile &file : kSizedFiles)
        sizes.insert(sizedFileName(file.bytes), file.text);
    return sizes;
}

bool hasLatin(const QString &text)
{
    // Covers ASCII letters only, which is enough to catch a text left in English. Being static,
    // the pattern is compiled once although every cell of every poll goes through it.
    static const QRegularExpression latin(u"[A-Za-z]"_s);
    return text.contains(latin);
}

// "24.12.2026 13:36", as the Russian locale writes a date and time in short.
const QRegularExpression &russianDate()
{
    static const QRegularExpression date(u"^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"_s);
    return date;
}

// What the dialog shows that is wrong, once its listing of folder is in; empty when all is right.
QString problems(QFileDialog *dialog, const QString &folder)
{
    auto *view = dialog->findChild<QTreeView *>(u"treeView"_s);
    auto *sidebar = dialog->findChild<QListView *>(u"sidebar"_s);
    if (!view || !sidebar)
        return u"no detail view or sidebar"_s;
    const QAbstractItemModel *model = view->model();
    const QModelIndex root = view->rootIndex();
    const QHash<QString, QString> sizes = expectedSizes();
    // The file system model fills in the background, so the count is the sign that the listing is
    // complete: the subfolder plus eight files, 9 rows. Without this check a half-read folder
    // could pass with rows missing.
    if (QDir(dialog->directory()) != QDir(folder) || model->rowCount(root) != 1 + sizes.size())
        return u"folder not listed yet"_s;
    QStringList found;
    const QHeaderView *header = view->header();
    int columnsWidth = 0;
    for (int column = 0; column < model->columnCount(root); ++column) {
        // A hidden column shows nothing to the user, so neither its texts nor its width count.
        if (header->isSectionHidden(column))
            continue;
        const QString heading = model->headerData(column, Qt::Horizontal).toString();
        if (hasLatin(heading))
            found << u"heading «%1»"_s.arg(heading);
        if (header->sectionSize(column) < header->sectionSizeHint(column))
            found << u"heading «%1» cut"_s.arg(heading);
        columnsWidth += header->sectionSize(column);
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex cell = model->index(row, column, root);
            const QString text = cell.data().toString();
            // The test's own file names, such as list12.txt, contain Latin letters and must not be
            // taken for untranslated text. Any other non-empty text in the name column is
            // reported, even in Russian.
            const bool name = column == 0 && (text == kFolderName || sizes.contains(text));
            if (!name && (hasLatin(text) || (column == 0 && !text.isEmpty())))
                found << u"cell «%1»"_s.arg(text);
            // The size is looked up by the name in the same row, so the sort order doesn't matter.
            // The subfolder isn't in sizes, and its size cell is only checked for Latin letters.
            const QString rowName = model->index(row, 0, root).data().toString();
            if (column == 1 && sizes.contains(rowName) && text != sizes.value(rowName))
                found << u"size «%1» of «%2», expected «%3»"_s.arg(text, rowName, sizes.value(rowName));
            if (column == 3 && !russianDate().match(text).hasMatch())
                found << u"date «%1»"_s.arg(text);
            // The hint counts the icon and margins as well as the text; the plain text width is a
            // second measure that doesn't depend on the hint being large enough.
            if (view->visualRect(cell).width() < view->sizeHintForIndex(cell).width()
                || view->visualRect(cell).width() < view->fontMetrics().horizontalAdvance(text))
                found << u"cell «%1» cut"_s.arg(text);
        }
    }
    // Columns may each be wide enough and still not fit together, which would leave the last ones
    // to be scrolled to.
    if (columnsWidth > view->viewport()->width())
        found << u"columns %1 wide in a view of %2"_s.arg(columnsWidth).arg(view->viewport()->width());
    // Rows are measured at the current font, so the room needed grows with it: rows 24 pixels high
    // need a viewport of 240.
    const int rowHeight = view->visualRect(model->index(0, 0, root)).height();
    if (view->viewport()->height() < kRowsShown * rowHeight)
        found << u"room for fewer than %1 rows"_s.arg(kRowsShown);
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        const QModelIndex place = sidebar->model()->index(row, 0);
        if (sidebar->viewport()->width() < sidebar->sizeHintForIndex(place).width())
            found << u"sidebar «%1» cut"_s.arg(place.data().toString());
    }
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->isVisible() && hasLatin(label->text()))
            found << u"label «%1»"_s.arg(label->text());
    }
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->isVisible() && (hasLatin(button->text()) || hasLatin(button->toolTip())))
            found << u"button «%1» «%2»"_s.arg(button->text(), button->toolTip());
    }
    // No visibility test here, unlike for labels and buttons: a context menu is closed while the
    // dialog is being read.
    for (const QAction *action : dialog->findChildren<QAction *>()) {   // the context menus'
        if (hasLatin(action->text()))
            found << u"menu item «%1»"_s.arg(action->text());
    }
    if (!dialog->screen()->availableGeometry().contains(dialog->frameGeometry()))
        found << u"dialog beyond the screen"_s;
    // With nothing found the join gives an empty string, which the caller takes as success.
    return found.join(u"; "_s);
}

} // namespace

class tst_SaveDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void textsRussianAndWhole_data();
    void textsRussianAndWhole();

private:
    // Replaced by init() before every data row; destroying the old object deletes its folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Starts as the application's font, since the test object is created after QApplication.
    QFont m_font;
};

void tst_SaveDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(kFolderName));
    // Each QFile is closed at the end of its turn, so the full size is on disk before the dialog
    // lists the folder.
    for (const SizedFile &sized : kSizedFiles) {
        QFile file(m_dir->filePath(sizedFileName(sized.bytes)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(sized.bytes, 'a')), sized.bytes);
    }
}

void tst_SaveDialog::cleanup()
{
    // A default-constructed QFont takes the application's current font, so this is true when the
    // font has changed from the one held in m_font.
    if (m_font != QFont())
        QApplication::setFont(m_font);
}

void tst_SaveDialog::textsRussianAndWhole_data()
{
    QTest::addColumn<int>("pointSize");     // the desktop's font; 0: the program's own
    QTest::addColumn<bool>("narrowedOnce"); // an earlier dialog was closed with every column narrow

    QTest::newRow("the program's font") << 0 << false;
    QTest::newRow("an 18 pt desktop font") << 18 << false;
    QTest::newRow("columns left narrow by an earlier dialog") << 0 << true;
}

void tst_SaveDialog::textsRussianAndWhole()
{
    QFETCH(int, pointSize);
    QFETCH(bool, narrowedOnce);

    controls::QtRuntime runtime;
    Form1Fixture f(runtime);
    runtime.setWindow(f.window());
    if (pointSize > 0) {
        m_font = QApplication::font();
        QApplication::setFont(QFont(u"DejaVu Sans"_s, pointSize));   // as a platform theme sets it
    }
    if (narrowedOnce) {
        // The block destroys this dialog before the real one opens, because Qt saves the state in
        // the destructor. Qt's own dialog is asked for since only that has the tree view.
        QFileDialog earlier(f.window());   // Qt keeps its column widths for the next dialog
        earlier.setOption(QFileDialog::DontUseNativeDialog);
        auto *header = earlier.findChild<QTreeView *>(u"treeView"_s)->header();
        for (int column = 0; column < header->count(); ++column)
            header->resizeSection(column, 20);
    }

    // Stays as it is if the action opens no file dialog, and so fails the test with that message.
    QString found = u"no dialog"_s;
    QElapsedTimer clock;
    clock.start();
    QTimer user;
    user.setInterval(10);
    // Runs inside the modal dialog's own event loop, while f.trigger() below is still waiting.
    connect(&user, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Set only when it differs, so that later polls leave the listing alone.
        if (QDir(dialog->directory()) != QDir(m_dir->path()))
            dialog->setDirectory(m_dir->path());
        found = problems(dialog, m_dir->path());
        // Any problem is given up to 10 seconds to go away, as listing and layout settle over
        // several polls. Only the last result counts, and only a failure leaves a picture.
        if (found.isEmpty() || clock.elapsed() > 10000) {
            if (!found.isEmpty())
                dialog->grab().save(QDir::temp().filePath(u"tst_savedialog.png"_s));
            // Closes the dialog without choosing a file, which lets f.trigger() return.
            dialog->reject();
        }
    });
    // Must start before the trigger, which blocks until the dialog is closed.
    user.start();
    f.trigger("mnu_f3");
    user.stop();

    QVERIFY2(found.isEmpty(), qPrintable(found));
}

int main(int argc, char *argv[])
{
    // The dialog keeps its state in the user's configuration: this run's own, and a desktop's
    // screen, large enough for the dialog at 18 pt.
    QTemporaryDir config;
    QFile screens(config.filePath(u"screens.json"_s));
    if (!screens.open(QIODevice::WriteOnly)
        || !screens.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                          R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"))
        return 1;
    // Flushes the text to disk before the platform plugin reads it.
    screens.close();
    // Both variables must be set before QApplication is constructed, which loads the platform
    // plugin. The configuration folder lasts for the whole run, so dialog state passes from one
    // data row to the next.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    QApplication app(argc, argv);
    tst_SaveDialog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savedialog.moc"
