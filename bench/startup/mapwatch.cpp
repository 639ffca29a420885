// Starts a program and reports how long it takes until its top-level window is mapped,
// and its resident memory a moment later.
//
//   mapwatch [--title TEXT] [--settle MS] [--timeout S] -- PROGRAM [ARGS...]
//
// Prints "MILLISECONDS RSS_KIB" on one line: the time from just before exec to the first
// MapNotify of a top-level window that is not override-redirect (and, with --title, whose
// title is TEXT), and VmRSS of the program MS milliseconds (default 1000) after that.
// The program is then terminated. Exit status 0 on success, 1 on any failure.

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: mapwatch [--title TEXT] [--settle MS] [--timeout S] -- PROGRAM [ARGS...]\n");
    std::exit(1);
}

struct Options {
    std::optional<std::string> title;
    int settleMs = 1000;
    int timeoutS = 30;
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
        if (i + 1 >= argc)
            usage();
        if (a == "--title")
            o.title = argv[++i];
        else if (a == "--settle")
            o.settleMs = std::atoi(argv[++i]);
        else if (a == "--timeout")
            o.timeoutS = std::atoi(argv[++i]);
        else
            usage();
    }
    if (i >= argc || o.settleMs < 0 || o.timeoutS <= 0)
        usage();
    o.command = argv + i;
    return o;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's title as a byte string; empty when it has none or is already gone.
std::string property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    if (!r || r->format != 8)
        return {};
    return {static_cast<const char *>(xcb_get_property_value(r.get())),
            std::size_t(xcb_get_property_value_length(r.get()))};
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

void terminate(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Forks and execs the command. The child sends the time just before exec through a
// close-on-exec pipe, then errno if exec fails; end of file means exec succeeded.
pid_t launch(char **command, std::int64_t &startNs)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("mapwatch: pipe");
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("mapwatch: fork");
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        const std::int64_t t = nowNs();
        if (write(fds[1], &t, sizeof t) != sizeof t)
            _exit(127);
        execvp(command[0], command);
        const int err = errno;
        (void)!write(fds[1], &err, sizeof err);
        _exit(127);
    }
    close(fds[1]);
    int err = 0;
    const bool gotTime = read(fds[0], &startNs, sizeof startNs) == sizeof startNs;
    const bool execFailed = read(fds[0], &err, sizeof err) == sizeof err;
    close(fds[0]);
    if (!gotTime || execFailed) {
        std::fprintf(stderr, "mapwatch: cannot run %s: %s\n", command[0], std::strerror(err));
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = parse(argc, argv);

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "mapwatch: cannot open the display\n");
        return 1;
    }
    fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);   // the program gets no copy of our connection
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");

    // Subscribe before the program starts; the reply makes sure the server has seen it.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t *e = xcb_request_check(c, cookie)) {
        std::fprintf(stderr, "mapwatch: cannot watch the root window (error %d)\n", e->error_code);
        std::free(e);
        return 1;
    }

    std::int64_t startNs = 0;
    const pid_t pid = launch(opt.command, startNs);
    if (pid < 0)
        return 1;

    const std::int64_t deadline = startNs + std::int64_t(opt.timeoutS) * 1'000'000'000;
    std::optional<std::int64_t> mappedNs;
    const int fd = xcb_get_file_descriptor(c);
    while (!mappedNs) {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
            const std::int64_t t = nowNs();
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *m = reinterpret_cast<xcb_map_notify_event_t *>(ev);
                if (m->event == root && !m->override_redirect
                    && (!opt.title || property(c, m->window, netWmName) == *opt.title
                        || property(c, m->window, XCB_ATOM_WM_NAME) == *opt.title))
                    mappedNs = t;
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

    usleep(useconds_t(opt.settleMs) * 1000);
    const long rss = residentKib(pid);
    int status = 0;
    if (rss < 0 || waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "mapwatch: %s ended before its memory was read\n", opt.command[0]);
        return 1;
    }
    terminate(pid);
    xcb_disconnect(c);
    std::printf("%.3f %ld\n", double(*mappedNs - startNs) / 1e6, rss);
    return 0;
}
