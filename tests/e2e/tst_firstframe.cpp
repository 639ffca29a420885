// The window's first frame is its start-up screen, the welcome text alone: never the game board
// or the term panel, drawn first and replaced a moment later, or left on the screen where the
// window is never activated. Without a window manager, under openbox, and without a window manager
// with the program's own requests for the focus dropped (a library preloaded into it), as a
// desktop refuses a new window the focus. The first drawing is read from the X server as soon as its damage
// report comes, before the program has had the time for a second one. The window's icon, whose
// decoding would delay that frame, comes after it.
#include "programenv.h"

#include <twips.h>
#include <windowdef.h>
#include <xwatch.h>

#include <QImage>
#include <QProcess>
#include <QTest>

#include <poll.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeout = 20000;
const QByteArray kTitle = "Сарвалон";

QColor colour(app::Rgb rgb)
{
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// From the window's definition: its back colour around the panels, the frames' and the message
// panel's, the client area, where the frames lie and the message panel in it.
const QColor kClientColour = colour(app::form1Window().backColour);
const QColor kPanelColour = colour(*app::findControl("RTB")->backColour);
const QSize kClientArea = app::toPixelSize(app::form1Window().clientArea);
const QRect kPanels = app::toPixels(app::findControl("Frm1")->place);
const QRect kMessage = app::toPixels(app::findControl("RTB")->place);

// The window's pixels as the X server holds them now.
QImage windowImage(xcb_connection_t *c, xcb_window_t w)
{
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    if (!geometry)
        return {};
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geometry->width,
                                             geometry->height, ~0u),
                            nullptr),
        &std::free);
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < geometry->width * geometry->height * 4)
        return {};
    return QImage(xcb_get_image_data(image.get()), geometry->width, geometry->height, geometry->width * 4,
                  QImage::Format_RGB32)
        .copy();
}

// What a frame of the window shows, in words: empty when it is the start-up screen.
QString differenceFromWelcome(const QImage &frame)
{
    if (frame.width() != kClientArea.width() || frame.height() <= kClientArea.height())
        return u"a frame of %1 by %2"_s.arg(frame.width()).arg(frame.height());
    const QImage client = frame.copy(QRect(QPoint(0, frame.height() - kClientArea.height()), kClientArea));
    int panel = 0;
    int all = 0;
    for (int y = kPanels.top(); y <= kPanels.bottom(); y += 4) {
        for (int x = kPanels.left(); x <= kPanels.right(); x += 4) {
            if (kMessage.adjusted(-2, -2, 2, 2).contains(x, y))
                continue;
            ++all;
            if (client.pixelColor(x, y) != kClientColour)
                ++panel;
        }
    }
    if (panel > 0)
        return u"%1 of %2 points around the message panel show something over the window's colour"_s.arg(panel).arg(all);
    int pale = 0;
    int text = 0;
    for (int y = kMessage.top() + 3; y < kMessage.bottom() - 2; ++y) {
        for (int x = kMessage.left() + 3; x < kMessage.right() - 2; ++x) {
            const QColor colour = client.pixelColor(x, y);
            pale += colour == kPanelColour;
            text += colour.lightness() < 96;
        }
    }
    if (pale < kMessage.width() * kMessage.height() / 2 || text < 200)
        return u"the message panel holds %1 pale and %2 dark pixels"_s.arg(pale).arg(text);
    return {};
}

} // namespace

class tst_FirstFrame : public QObject
{
    Q_OBJECT

private slots:
    void welcomeScreen_data();
    void welcomeScreen();
    void cleanup();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<QProcess> m_program;
};

void tst_FirstFrame::welcomeScreen_data()
{
    QTest::addColumn<bool>("openbox");
    QTest::addColumn<bool>("focusRefused");
    QTest::newRow("no window manager") << false << false;
    QTest::newRow("openbox") << true << false;
    QTest::newRow("no window manager, the focus refused") << false << true;
}

void tst_FirstFrame::welcomeScreen()
{
    QFETCH(bool, openbox);
    QFETCH(bool, focusRefused);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    if (openbox)
        startOpenbox(*m_dir, m_windowManager);
    if (QTest::currentTestFailed())
        return;

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xwatch::connectDisplay("tst_firstframe"),
                                                                            &xcb_disconnect);
    xcb_connection_t *c = connection.get();
    QVERIFY(c);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netWmName = xwatch::atom(c, "_NET_WM_NAME");
    xwatch::DrawingWatch drawing(c);
    QVERIFY2(drawing.ok(), "the X server has no DAMAGE extension");
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask)));

    QProcessEnvironment env;
    programEnvironment(*m_dir, env);
    if (focusRefused)
        env.insert(u"LD_PRELOAD"_s, qEnvironmentVariable("SARVALON_REFUSE_FOCUS"));
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_program->start(qEnvironmentVariable("SARVALON_EXECUTABLE"), {u"-platform"_s, u"xcb"_s});
    QVERIFY2(m_program->waitForStarted(kTimeout), "SARVALON_EXECUTABLE names the built program");

    // Every new top-level window's first drawing is read at once; the program's is kept. The icon
    // set on a window already drawn is told by a property change after its first drawing; set
    // earlier, by one before, or by none (set as the window was made, before it was watched).
    const xcb_atom_t netWmIcon = xwatch::atom(c, "_NET_WM_ICON");
    std::map<xcb_window_t, QImage> firstFrames;
    std::map<xcb_window_t, bool> iconAfterFirstFrame;
    xcb_window_t window = XCB_WINDOW_NONE;
    QDeadlineTimer deadline(kTimeout);
    while (!(window && iconAfterFirstFrame[window]) && !deadline.hasExpired() && m_program->state() == QProcess::Running) {
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, 50);
        while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(ev, &std::free);
            const int type = ev->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto *changed = reinterpret_cast<const xcb_property_notify_event_t *>(ev);
                if (changed->atom == netWmIcon)
                    iconAfterFirstFrame[changed->window] = firstFrames.count(changed->window) > 0;
                continue;
            }
            if (!drawing.take(ev, xwatch::nowNs()))
                continue;
            if (type == XCB_CREATE_NOTIFY) {
                const std::uint32_t properties = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, reinterpret_cast<const xcb_create_notify_event_t *>(ev)->window,
                                             XCB_CW_EVENT_MASK, &properties);
                continue;
            }
            const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(ev);
            if (drawing.drawings(notify->drawable).size() != 1 || firstFrames.count(notify->drawable))
                continue;
            firstFrames[notify->drawable] = windowImage(c, notify->drawable);
            if (xwatch::property(c, notify->drawable, netWmName) == kTitle.toStdString())
                window = notify->drawable;
        }
    }
    QVERIFY2(window != XCB_WINDOW_NONE, "the program's window was never drawn");
    QVERIFY2(iconAfterFirstFrame[window], "the window's icon was not set after its first frame");
    const QImage first = firstFrames.at(window);
    const QString difference = differenceFromWelcome(first);
    if (!difference.isEmpty()) {
        const QString kept = QDir::current().filePath(u"firstframe-%1.png"_s.arg(QTest::currentDataTag()).replace(u' ', u'-'));
        first.save(kept);
        QFAIL(qPrintable(u"the first frame is not the start-up screen: %1 (kept in %2)"_s.arg(difference, kept)));
    }

    if (focusRefused) {
        // The row proves something only if the window never gets the focus; it stays on the welcome.
        QTest::qWait(1000);
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
        QVERIFY(focus);
        QVERIFY2(focus->focus != window, "the window got the focus");
        QCOMPARE(differenceFromWelcome(windowImage(c, window)), QString());
    }
}

void tst_FirstFrame::cleanup()
{
    for (std::unique_ptr<QProcess> *process : {&m_program, &m_windowManager}) {
        if (*process && (*process)->state() != QProcess::NotRunning) {
            (*process)->terminate();
            if (!(*process)->waitForFinished(kTimeout))
                (*process)->kill();
            (*process)->waitForFinished(kTimeout);
        }
        process->reset();
    }
    m_dir.reset();
}

QTEST_GUILESS_MAIN(tst_FirstFrame)
#include "tst_firstframe.moc"
