// The first box of a run opens as quickly as the later ones: what it would load while the user
// waits is loaded once the user first presses a key or a button, never during the start (which
// stays as light as a plain window's), only when the start-up asks for it, and without a box
// being opened. Qt's image-format plugins, which the boxes' icons need, stand for it, as the
// process's mappings show them.
#include <form1fixture.h>

#include <appicon.h>
#include <controls/qtruntime.h>

#include <QApplication>
#include <QFile>
#include <QTest>

namespace {

const QByteArray kImagePlugins = "/imageformats/";

bool loaded(const QByteArray &library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// Whether the library was loaded when the window's first drawing began.
class FirstDrawing : public QObject
{
public:
    explicit FirstDrawing(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window && !m_seen) {
            m_seen = true;
            m_loadedBefore = loaded(kImagePlugins);
        }
        return false;
    }

    bool seen() const { return m_seen; }
    bool loadedBefore() const { return m_loadedBefore; }

private:
    QWidget *m_window;
    bool m_seen = false;
    bool m_loadedBefore = false;
};

} // namespace

class tst_FirstBox : public QObject
{
    Q_OBJECT

private slots:
    void preparedAtTheFirstPress_data();
    void preparedAtTheFirstPress();
};

void tst_FirstBox::preparedAtTheFirstPress_data()
{
    QTest::addColumn<bool>("asked");
    // In this order: once loaded, the plugins stay for the rest of the process.
    QTest::newRow("a window given to the runtime, nothing asked") << false;
    QTest::newRow("asked for by the start-up") << true;
}

void tst_FirstBox::preparedAtTheFirstPress()
{
    QFETCH(bool, asked);
    controls::QtRuntime runtime;
    Form1Fixture f(runtime, false);
    runtime.setWindow(f.window());
    if (asked)
        runtime.prepareFirstBox();
    f.window()->setWindowIcon(sarvalon::appIcon());   // as the program starts: its icon needs no plugin
    QCoreApplication::processEvents();
    QVERIFY2(!loaded(kImagePlugins), "loaded before the window is shown");

    FirstDrawing drawing(f.window());
    f.start();
    QTRY_VERIFY(drawing.seen());
    Form1Fixture::settle();
    QVERIFY2(!drawing.loadedBefore(), "loaded before the window's first drawing");
    QVERIFY2(!loaded(kImagePlugins), "loaded before the user pressed anything");

    QTest::keyClick(f.window(), Qt::Key_Shift);
    if (asked) {
        QTRY_VERIFY2(loaded(kImagePlugins), "not loaded after the first key press");
    } else {
        Form1Fixture::settle();
        QVERIFY2(!loaded(kImagePlugins), "loaded though the start-up never asked");
    }
}

QTEST_MAIN(tst_FirstBox)
#include "tst_firstbox.moc"
