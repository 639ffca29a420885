// Starts a program and reports how long it takes until its top-level window is mapped, first
// drawn and done drawing, and its resident memory a moment later.
//
//   mapwatch [--title TEXT] [--settle MS] [--timeout S] -- PROGRAM [ARGS...]
//
// Prints "MAPPED PAINTED SETTLED DRAWINGS RSS_KIB" on one line: the milliseconds from just before
// exec to the first MapNotify of a top-level window that is not override-redirect (and, with
// --title, whose title is TEXT), to the first drawing into it, and to its last drawing before
// 250 ms without any (the X server's damage reports); the number of drawings until then; and
// VmRSS of the program MS milliseconds (default 1000) after the mapping, which is as long as the
// drawings are watched. The program is then terminated. Exit status 0 on success, 1 on any failure.

#include "xwatch.h"

#include <optional>
#include <poll.h>
#include <string_view>

namespace {

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: mapwatch [--title TEXT] [--settle MS] [--timeout S] -- PROGRAM [ARGS...]\n");
    std::exit(1);
}

struct Options : xwatch::WatchOptions {
    char **command = nullptr;
};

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
        if (!xwatch::readWatchOption(argc, argv, i, o))
            usage();
    }
    if (i >= argc || o.settleMs < 0 || o.timeoutS <= 0)
        usage();
    o.command = argv + i;
    return o;
}

long residentKib(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

constexpr std::int64_t kQuietNs = 250'000'000;   // no drawing for this long: the window is done

} // namespace

using namespace xwatch;

int main(int argc, char **argv)
{
    const Options opt = parse(argc, argv);

    xcb_connection_t *c = connectDisplay("mapwatch");
    if (!c)
        return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    DrawingWatch drawing(c);
    if (!drawing.ok()) {
        std::fprintf(stderr, "mapwatch: the X server has no DAMAGE extension\n");
        return 1;
    }

    // Subscribe before the program starts; the reply makes sure the server has seen it.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t *e = xcb_request_check(c, cookie)) {
        std::fprintf(stderr, "mapwatch: cannot watch the root window (error %d)\n", e->error_code);
        std::free(e);
        return 1;
    }

    std::int64_t startNs = 0;
    const pid_t pid = launch("mapwatch", opt.command, startNs);
    if (pid < 0)
        return 1;

    const std::int64_t deadline = startNs + std::int64_t(opt.timeoutS) * 1'000'000'000;
    std::optional<std::int64_t> mappedNs;
    xcb_window_t window = XCB_WINDOW_NONE;
    const int fd = xcb_get_file_descriptor(c);
    while (!mappedNs) {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
            const std::int64_t t = nowNs();
            drawing.take(ev, t);
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *m = reinterpret_cast<xcb_map_notify_event_t *>(ev);
                if (m->event == root && !m->override_redirect
                    && (!opt.title || property(c, m->window, netWmName) == *opt.title
                        || property(c, m->window, XCB_ATOM_WM_NAME) == *opt.title)) {
                    mappedNs = t;
                    window = m->window;
                }
            }
            std::free(ev);
            if (mappedNs)
                break;
        }
        if (mappedNs)
            break;
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "mapwatch: lost the display\n");
            terminate(pid);
            return 1;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "mapwatch: %s ended before mapping a window (status %d)\n", opt.command[0],
                         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            return 1;
        }
        if (nowNs() > deadline) {
            std::fprintf(stderr, "mapwatch: no window mapped within %d s\n", opt.timeoutS);
            terminate(pid);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);   // short, so that an early exit of the program is noticed
    }

    const std::int64_t settleEnd = *mappedNs + std::int64_t(opt.settleMs) * 1'000'000;
    for (std::int64_t now = nowNs(); now < settleEnd && !xcb_connection_has_error(c); now = nowNs()) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, int((settleEnd - now) / 1'000'000) + 1);
        while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
            drawing.take(ev, nowNs());
            std::free(ev);
        }
    }
    const long rss = residentKib(pid);
    const std::vector<std::int64_t> drawings = drawing.drawings(window);
    if (drawings.empty()) {
        std::fprintf(stderr, "mapwatch: %s never drew its window\n", opt.command[0]);
        terminate(pid);
        return 1;
    }
    std::size_t settled = 0;
    while (settled + 1 < drawings.size() && drawings[settled + 1] - drawings[settled] < kQuietNs)
        ++settled;
    int status = 0;
    if (rss < 0 || waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "mapwatch: %s ended before its memory was read\n", opt.command[0]);
        return 1;
    }
    terminate(pid);
    xcb_disconnect(c);
    const auto ms = [startNs](std::int64_t t) { return double(t - startNs) / 1e6; };
    std::printf("%.3f %.3f %.3f %zu %ld\n", ms(*mappedNs), ms(drawings.front()), ms(drawings[settled]), settled + 1, rss);
    return 0;
}
