#pragma once
// What the X watchers share: the clock, atoms and properties of windows, and starting and
// ending the program that they watch.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace xwatch {

// The options every watcher takes: --title TEXT (the window to wait for), --settle MS, --timeout S.
struct WatchOptions {
    std::optional<std::string> title;
    int settleMs = 1000;
    int timeoutS = 30;
};

// Reads the option at argv[i] and its value into o, leaving i on the value; false when it is
// none of them or has no value.
inline bool readWatchOption(int argc, char **argv, int &i, WatchOptions &o)
{
    const std::string_view a = argv[i];
    if (i + 1 >= argc)
        return false;
    if (a == "--title")
        o.title = argv[++i];
    else if (a == "--settle")
        o.settleMs = std::atoi(argv[++i]);
    else if (a == "--timeout")
        o.timeoutS = std::atoi(argv[++i]);
    else
        return false;
    return true;
}

// The display's connection, kept from the programs the watcher starts; null, said on stderr, when
// it can't be opened.
inline xcb_connection_t *connectDisplay(const char *self)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "%s: cannot open the display\n", self);
        xcb_disconnect(c);
        return nullptr;
    }
    fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
    return c;
}

inline std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's title as a byte string; empty when it has none or is already gone.
inline std::string property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    if (!r || r->format != 8)
        return {};
    return {static_cast<const char *>(xcb_get_property_value(r.get())),
            std::size_t(xcb_get_property_value_length(r.get()))};
}

// The drawing into top-level windows, from the X server's damage reports: every window made after
// the watch began gets a report of each drawing into it, with the time it was seen. Needs the
// root window's SubstructureNotify events, handed to take().
class DrawingWatch
{
public:
    explicit DrawingWatch(xcb_connection_t *c) : m_c(c)
    {
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        m_firstEvent = damage->first_event;
        m_ok = true;
    }

    bool ok() const { return m_ok; }

    // Takes a CreateNotify (a window to watch) or a damage report, seen at time t; false for others.
    bool take(const xcb_generic_event_t *ev, std::int64_t t)
    {
        const int type = ev->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<const xcb_create_notify_event_t *>(ev);
            if (created->override_redirect)
                return true;   // a menu or a tooltip
            const xcb_damage_damage_t damage = xcb_generate_id(m_c);
            xcb_damage_create(m_c, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
            xcb_flush(m_c);
            m_drawings[created->window];
            return true;
        }
        if (!m_ok || type != m_firstEvent + XCB_DAMAGE_NOTIFY)
            return false;
        const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(ev);
        auto drawing = m_drawings.find(notify->drawable);
        if (drawing != m_drawings.end())
            drawing->second.push_back(t);
        return true;
    }

    // The times of the drawings into the window, in order; none for a window not watched.
    std::vector<std::int64_t> drawings(xcb_window_t w) const
    {
        const auto drawing = m_drawings.find(w);
        return drawing == m_drawings.end() ? std::vector<std::int64_t>{} : drawing->second;
    }

private:
    xcb_connection_t *m_c;
    bool m_ok = false;
    std::uint8_t m_firstEvent = 0;
    std::map<xcb_window_t, std::vector<std::int64_t>> m_drawings;
};

inline void terminate(pid_t pid)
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
inline pid_t launch(const char *self, char **command, std::int64_t &startNs)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: pipe: %s\n", self, std::strerror(errno));
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", self, std::strerror(errno));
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
        std::fprintf(stderr, "%s: cannot run %s: %s\n", self, command[0], std::strerror(err));
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace xwatch
