// Starts a program, waits for its main window, then plays real input (XTEST) step by step and
// reports how long each box takes from the click to its window on the screen.
//
//   boxwatch [--title TEXT] [--settle MS] [--timeout S] [--verbose] STEP... -- PROGRAM [ARGS...]
//
// STEP is one of
//   click:X,Y   a click of the first button at X,Y in the main window (a negative Y counts up
//               from its bottom edge, so the places below a menu bar hold for every font)
//   key:NAME    a press and release of the key of that keysym (Down, Return, Escape, a letter)
//   open:X,Y    a click as above; the time from the button's release to the first new top-level
//               window being viewable (mapped, its frame too), then Escape, and the wait for
//               every new window to be gone
//   openkey:NAME  the same from a key's press (Return on a menu item)
// Each step comes MS milliseconds (default 1000) after the one before ends, the main window's
// mapping first: a person looks before clicking, and the program is idle by then.
// Prints two figures for each open step on one line, separated by spaces: the milliseconds to
// the box's window on the screen, and to its first drawing there. The main window is the first
// one viewable (with --title, whose title is TEXT); S (default 30) bounds each wait. The program
// is then terminated. Exit status 0 on success, 1 on any failure.

#include "../startup/xwatch.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <optional>
#include <poll.h>
#include <set>
#include <string_view>
#include <vector>

using namespace xwatch;

namespace {

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: boxwatch [--title TEXT] [--settle MS] [--timeout S] [--verbose] "
                         "{click:X,Y | key:NAME | open:X,Y | openkey:NAME}... -- PROGRAM [ARGS...]\n");
    std::exit(1);
}

struct Step {
    enum Kind { Click, Key, Open, OpenKey } kind;
    int x = 0;
    int y = 0;
    std::string key;
};

struct Options : WatchOptions {
    bool verbose = false;
    std::vector<Step> steps;
    char **command = nullptr;
};

std::optional<Step> parseStep(std::string_view a)
{
    const auto place = [](std::string_view text, Step step) -> std::optional<Step> {
        if (std::sscanf(std::string(text).c_str(), "%d,%d", &step.x, &step.y) != 2)
            return std::nullopt;
        return step;
    };
    if (a.starts_with("click:"))
        return place(a.substr(6), {Step::Click, 0, 0, {}});
    if (a.starts_with("open:"))
        return place(a.substr(5), {Step::Open, 0, 0, {}});
    if (a.starts_with("key:") && a.size() > 4)
        return Step{Step::Key, 0, 0, std::string(a.substr(4))};
    if (a.starts_with("openkey:") && a.size() > 8)
        return Step{Step::OpenKey, 0, 0, std::string(a.substr(8))};
    return std::nullopt;
}

Options parse(int argc, char **argv)
{
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--verbose") {
            o.verbose = true;
        } else if (a.starts_with("--")) {
            if (!readWatchOption(argc, argv, i, o))
                usage();
        } else if (const std::optional<Step> step = parseStep(a)) {
            o.steps.push_back(*step);
        } else {
            usage();
        }
    }
    if (i >= argc || o.settleMs < 0 || o.timeoutS <= 0)
        usage();
    o.command = argv + i;
    return o;
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The top-level windows that clients make while the program runs, and real input to them.
class Display
{
public:
    explicit Display(xcb_connection_t *c) : m_c(c), m_root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root) {}

    bool watchRoot()
    {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t *e = xcb_request_check(m_c, xcb_change_window_attributes_checked(m_c, m_root, XCB_CW_EVENT_MASK, &mask));
        std::free(e);
        return !e;
    }

    // Reads what has come: the windows made and destroyed, and whether any was mapped or
    // unmapped, its frame included, into changed. False when the display is gone.
    bool pump(bool &changed)
    {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(m_c)) {
            changed = true;
            switch (ev->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto *e = reinterpret_cast<xcb_create_notify_event_t *>(ev);
                if (e->parent == m_root && !e->override_redirect) {
                    m_windows.insert(e->window);
                    // Its own mapping: under a window manager it happens inside a frame.
                    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                    xcb_change_window_attributes(m_c, e->window, XCB_CW_EVENT_MASK, &mask);
                }
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                // A window manager's frame: on the screen before the window it holds.
                const auto *e = reinterpret_cast<xcb_reparent_notify_event_t *>(ev);
                if (e->parent != m_root)
                    m_frames.insert(e->parent);
                break;
            }
            case XCB_DESTROY_NOTIFY:
                m_windows.erase(reinterpret_cast<xcb_destroy_notify_event_t *>(ev)->window);
                m_frames.erase(reinterpret_cast<xcb_destroy_notify_event_t *>(ev)->window);
                break;
            default:
                break;
            }
            std::free(ev);
        }
        return !xcb_connection_has_error(m_c);
    }

    // The windows made so far that are viewable now: mapped, and their frames too.
    std::set<xcb_window_t> viewable()
    {
        std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> asked;
        for (const xcb_window_t w : m_windows)
            if (!m_frames.contains(w))
                asked.emplace_back(w, xcb_get_window_attributes(m_c, w));
        std::set<xcb_window_t> shown;
        for (const auto &[w, cookie] : asked) {
            Reply<xcb_get_window_attributes_reply_t> r(xcb_get_window_attributes_reply(m_c, cookie, nullptr), &std::free);
            if (r && r->map_state == XCB_MAP_STATE_VIEWABLE && !r->override_redirect)
                shown.insert(w);
        }
        return shown;
    }

    std::string title(xcb_window_t w)
    {
        static const xcb_atom_t netWmName = atom(m_c, "_NET_WM_NAME");
        std::string t = property(m_c, w, netWmName);
        return t.empty() ? property(m_c, w, XCB_ATOM_WM_NAME) : t;
    }

    // X,Y of the window on the screen; a negative Y counts from its bottom edge.
    std::optional<std::pair<int, int>> onScreen(xcb_window_t w, int x, int y)
    {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr), &std::free);
        if (!g)
            return std::nullopt;
        if (y < 0)
            y += g->height;
        Reply<xcb_translate_coordinates_reply_t> t(
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, std::int16_t(x), std::int16_t(y)), nullptr),
            &std::free);
        if (!t)
            return std::nullopt;
        return std::pair<int, int>(t->dst_x, t->dst_y);
    }

    void pointerTo(int x, int y)
    {
        fake(XCB_MOTION_NOTIFY, 0, x, y);
        xcb_flush(m_c);
    }

    // A button press or release of the first button where the pointer is.
    void button(bool press)
    {
        fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, 0, 0);
        xcb_flush(m_c);
    }

    bool key(const std::string &name, bool press)
    {
        const std::optional<xcb_keycode_t> code = keycode(name);
        if (!code)
            return false;
        fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code, 0, 0);
        xcb_flush(m_c);
        return true;
    }

    // The pixel at X,Y of the window as the screen shows it; none when the window is gone.
    std::optional<std::uint32_t> pixel(xcb_window_t w, int x, int y)
    {
        Reply<xcb_get_image_reply_t> r(
            xcb_get_image_reply(m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
                                nullptr),
            &std::free);
        if (!r || xcb_get_image_data_length(r.get()) < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_image_data(r.get()), sizeof value);
        return value;
    }

    int fd() const { return xcb_get_file_descriptor(m_c); }

private:
    void fake(std::uint8_t type, std::uint8_t detail, int x, int y)
    {
        xcb_test_fake_input(m_c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? m_root : XCB_NONE,
                            std::int16_t(x), std::int16_t(y), 0);
    }

    std::optional<xcb_keycode_t> keycode(const std::string &name)
    {
        xcb_keysym_t sym = 0;
        if (name.size() == 1 && name[0] >= 0x20 && name[0] < 0x7f)
            sym = xcb_keysym_t(std::tolower(name[0]));
        else if (name == "Escape")
            sym = 0xff1b;
        else if (name == "Return")
            sym = 0xff0d;
        else if (name == "Down")
            sym = 0xff54;
        else if (name == "Up")
            sym = 0xff52;
        else if (name == "Right")
            sym = 0xff53;
        else
            return std::nullopt;
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> map(
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, std::uint8_t(count)), nullptr),
            &std::free);
        if (!map)
            return std::nullopt;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int i = 0; i < count * map->keysyms_per_keycode; ++i)
            if (syms[i] == sym)
                return xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        return std::nullopt;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root;
    std::set<xcb_window_t> m_windows;
    std::set<xcb_window_t> m_frames;
};

class Run
{
public:
    Run(Display &display, const Options &options, pid_t pid) : m_d(display), m_o(options), m_pid(pid) {}

    // Waits until done() holds, for up to the timeout: asked again as soon as a window is
    // mapped or unmapped, and every intervalMs whatever comes.
    template <typename Done> bool waitFor(const char *what, Done done, int intervalMs = 20)
    {
        const std::int64_t deadline = nowNs() + std::int64_t(m_o.timeoutS) * 1'000'000'000;
        std::int64_t asked = 0;
        for (;;) {
            bool changed = false;
            if (!m_d.pump(changed)) {
                std::fprintf(stderr, "boxwatch: lost the display\n");
                return false;
            }
            if (changed || nowNs() - asked >= std::int64_t(intervalMs) * 1'000'000) {
                asked = nowNs();
                if (done())
                    return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                std::fprintf(stderr, "boxwatch: %s ended while waiting for %s (status %d)\n", m_o.command[0], what,
                             WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                m_ended = true;
                return false;
            }
            if (nowNs() > deadline) {
                std::fprintf(stderr, "boxwatch: no %s within %d s\n", what, m_o.timeoutS);
                return false;
            }
            pollfd p{m_d.fd(), POLLIN, 0};
            poll(&p, 1, intervalMs);
        }
    }

    bool start()
    {
        return waitFor("main window", [&] {
            for (const xcb_window_t w : m_d.viewable())
                if (!m_o.title || m_d.title(w) == *m_o.title) {
                    m_main = w;
                    return true;
                }
            return false;
        });
    }

    void settle()
    {
        usleep(useconds_t(m_o.settleMs) * 1000);
    }

    bool click(const Step &step, std::int64_t *releasedNs = nullptr)
    {
        const std::optional<std::pair<int, int>> at = m_d.onScreen(m_main, step.x, step.y);
        if (!at) {
            std::fprintf(stderr, "boxwatch: the main window is gone\n");
            return false;
        }
        m_d.pointerTo(at->first, at->second);
        usleep(20'000);
        m_d.button(true);
        usleep(50'000);   // about a person's click; the press is handled before the release comes
        if (releasedNs)
            *releasedNs = nowNs();
        m_d.button(false);
        return true;
    }

    // A key's press and release; pressedNs, when given, gets the time of the press (a menu item
    // acts on it).
    bool key(const std::string &name, std::int64_t *pressedNs = nullptr)
    {
        if (pressedNs)
            *pressedNs = nowNs();
        if (!m_d.key(name, true) || !m_d.key(name, false)) {
            std::fprintf(stderr, "boxwatch: no key for %s\n", name.c_str());
            return false;
        }
        return true;
    }

    // The milliseconds from the click's release (or the key's press) to the first new window on
    // the screen, and to its first drawing there: a pixel near its corner that changes from what
    // the screen showed there (the window has no background of its own) to what the program drew.
    std::optional<std::pair<double, double>> open(const Step &step)
    {
        bool changed = false;
        m_d.pump(changed);
        const std::set<xcb_window_t> before = m_d.viewable();
        std::int64_t releasedNs = 0;
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);   // for comparing with a trace of the program
        if (step.kind == Step::OpenKey ? !key(step.key, &releasedNs) : !click(step, &releasedNs))
            return std::nullopt;
        xcb_window_t box = XCB_NONE;
        const bool shown = waitFor("box", [&] {
            for (const xcb_window_t w : m_d.viewable())
                if (!before.contains(w)) {
                    box = w;
                    return true;
                }
            return false;
        });
        if (!shown)
            return std::nullopt;
        const double mapped = double(nowNs() - releasedNs) / 1e6;
        const std::optional<std::uint32_t> unpainted = m_d.pixel(box, 3, 3);
        const bool painted = unpainted && waitFor("box drawn", [&] { return m_d.pixel(box, 3, 3) != unpainted; }, 1);
        if (!painted)
            return std::nullopt;
        const double drawn = double(nowNs() - releasedNs) / 1e6;
        if (m_o.verbose)
            std::fprintf(stderr,
                         "boxwatch: clicked at %ld.%06ld (wall clock), window 0x%x «%s» mapped after %.1f ms, "
                         "drawn after %.1f ms\n",
                         long(wall.tv_sec), long(wall.tv_nsec / 1000), box, m_d.title(box).c_str(), mapped, drawn);
        usleep(100'000);   // so the box has the keyboard focus when Escape comes
        if (!key("Escape"))
            return std::nullopt;
        const bool gone = waitFor("box to close", [&] {
            const std::set<xcb_window_t> now = m_d.viewable();
            return std::includes(before.begin(), before.end(), now.begin(), now.end());
        });
        if (!gone)
            return std::nullopt;
        return std::pair(mapped, drawn);
    }

    bool ended() const { return m_ended; }

private:
    Display &m_d;
    const Options &m_o;
    pid_t m_pid;
    xcb_window_t m_main = XCB_NONE;
    bool m_ended = false;
};

} // namespace

int main(int argc, char **argv)
{
    const Options opt = parse(argc, argv);

    xcb_connection_t *c = connectDisplay("boxwatch");
    if (!c)
        return 1;
    Display display(c);
    if (!display.watchRoot()) {
        std::fprintf(stderr, "boxwatch: cannot watch the root window\n");
        return 1;
    }

    std::int64_t startNs = 0;
    const pid_t pid = launch("boxwatch", opt.command, startNs);
    if (pid < 0)
        return 1;
    Run run(display, opt, pid);
    std::vector<std::pair<double, double>> times;
    bool ok = run.start();
    for (const Step &step : opt.steps) {
        if (!ok)
            break;
        run.settle();
        switch (step.kind) {
        case Step::Click:
            ok = run.click(step);
            break;
        case Step::Key:
            ok = run.key(step.key);
            break;
        case Step::Open:
        case Step::OpenKey:
            if (const std::optional<std::pair<double, double>> ms = run.open(step))
                times.push_back(*ms);
            else
                ok = false;
            break;
        }
    }
    if (!run.ended())
        terminate(pid);
    xcb_disconnect(c);
    if (!ok)
        return 1;
    for (std::size_t i = 0; i < times.size(); ++i)
        std::printf(i ? " %.1f %.1f" : "%.1f %.1f", times[i].first, times[i].second);
    std::printf("\n");
    return 0;
}
