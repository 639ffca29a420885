/*
 * Interposes the C library's file calls and keeps a model, in memory, of a few chosen folders,
 * logging each successful change to them as an ordered list of events. An interposed call asks the
 * model whether its path or descriptor is known, may stop at a gate function, makes the real call,
 * and then updates the model and the log under one mutex. startRecording scans the folders into
 * the model and switches recording on; stopRecording switches it off and hands back the starting
 * nodes with the events. Real calls run without the mutex, so paths and the active flag are looked
 * at again once a call returns. Thread-local flags keep the recorder's own work, and that of the
 * gate, from coming back in through the same calls.
 */
#include "recorder.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace crash {

using namespace Qt::StringLiterals;

namespace {

// What is known of one descriptor. It is stored by value for each descriptor number, so a
// duplicate gets its own copy pointing at the same node.
struct OpenFile
{
    // An index into Model::now. Nodes are only added while recording, so the index stays good
    // after the file's last name is gone.
    int node = -1;
    QByteArray path;   // absolute, for the names opened relative to it
    QString label;     // as printed
    bool append = false;
};

// Where a path leads in the model: a name in a folder, or the folder itself when name is empty.
struct Place
{
    int folder = -1;
    QByteArray name;
    QByteArray path;
    QString label;
};

// A folder being recorded. Its path is cleaned and in the file system's encoding, without a
// trailing slash, because place() compares it byte for byte with the paths of calls.
struct Root
{
    QByteArray path;
    int node = -1;
    QString label;
};

// All shared state. The mutex guards the roots, nodes, events and descriptors; the gate has a
// mutex of its own, so that looking it up does not wait for the record.
struct Model
{
    std::mutex mutex;
    std::atomic<bool> active{false};
    std::atomic<bool> skipSyncs{false};
    QList<Root> roots;
    // The nodes as scanned, before any event. The list below begins as a copy of it and then
    // follows the events, and an index means the same node in both.
    std::vector<Node> start;
    std::vector<Node> now;
    std::vector<Event> events;
    std::unordered_map<int, OpenFile> files;
    // Counts the O_TMPFILE files opened so far, to give each a distinct label.
    int unnamed = 0;

    std::mutex gateMutex;
    std::shared_ptr<const std::function<void(const Call &)>> gate;
    std::atomic<bool> gated{false};
};

Model &model()
{
    static Model *m = new Model;   // never destroyed: other threads may still write at exit
    return *m;
}

thread_local bool t_inside = false;   // the recorder's own work calls nothing it records
thread_local bool t_inGate = false;   // nor is what the gate calls gated

// Finds the next definition of a symbol after this program's own. Callers keep the result in a
// static, so each looks it up once, on first use. Calling the function by its plain name instead
// would come straight back into the interposed one.
template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Holds the record while the model is read or changed; never while a real call runs.
class Held
{
public:
    // The lock is taken before the flag is set, and the flag is cleared before the lock is let go.
    // The mutex is not recursive: a function that creates a Held must not be called by one that
    // has it, while place, nodeAt, push, labelOf, opened and written expect the caller to hold it.
    Held() : m_lock(model().mutex) { t_inside = true; }
    ~Held() { t_inside = false; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
};

// The acquire pairs with the release in startRecording, so a thread that sees true also sees the
// scanned model. The thread flag keeps a file call made under Held from trying to take the same
// mutex twice.
bool recording()
{
    return model().active.load(std::memory_order_acquire) && !t_inside;
}

bool gated()
{
    return model().gated.load(std::memory_order_acquire) && !t_inGate && !t_inside;
}

// Hands one call to the gate, if there is one. File calls the gate makes itself are still
// recorded; t_inGate only keeps them from entering the gate again.
void pass(const Call &call)
{
    if (!gated())
        return;
    // The shared pointer is copied under the lock and called outside it. The gate may therefore
    // block for long without holding up other threads, and setGate may replace it while it runs
    // without destroying it.
    std::shared_ptr<const std::function<void(const Call &)>> gate;
    {
        const std::lock_guard lock(model().gateMutex);
        gate = model().gate;
    }
    if (!gate)
        return;
    t_inGate = true;
    (*gate)(call);
    t_inGate = false;
}

// Around one real call: the gate before it and after it.
template <typename Result, typename Run>
Result gatedCall(Call call, Run run)
{
    pass(call);
    const Result result = run();
    // errno is kept across the second pass, since the gate may make calls that change it and the
    // program must see the value of the real call.
    const int error = errno;
    call.done = true;
    call.result = long(result);
    pass(call);
    errno = error;
    return result;
}

// Resolves a path through the model, not the disk, so a name just removed on disk still resolves
// until its event is pushed. With a root /r labelled R, the path /r//x/./y/ gives the node of /r/x
// as folder, y as name and R/x/y as label. Nothing is returned for a path outside the roots, one
// with a .. part, one relative to the working directory or to an unknown descriptor, or one whose
// parent folder the model lacks.
std::optional<Place> place(int dirfd, const char *path)
{
    Model &m = model();
    if (!path || !m.active.load(std::memory_order_relaxed))   // stopped meanwhile
        return std::nullopt;
    QByteArray full;
    if (path[0] == '/') {
        full = path;
    } else {
        const auto open = m.files.find(dirfd);
        if (dirfd == AT_FDCWD || open == m.files.end())
            return std::nullopt;
        full = open->second.path + '/' + path;
    }
    // Trailing slashes go first, so that /r/ equals the root /r. The size check leaves a lone / as
    // it is.
    while (full.size() > 1 && full.endsWith('/'))
        full.chop(1);
    for (const Root &root : std::as_const(m.roots)) {
        if (full == root.path)
            return Place{root.node, {}, full, root.label};
        // The added slash keeps /r2/x from counting as a path below /r.
        if (!full.startsWith(root.path + '/'))
            continue;
        const QList<QByteArray> parts = full.sliced(root.path.size() + 1).split('/');
        QList<QByteArray> names;
        for (const QByteArray &part : parts) {
            if (part == "..")
                return std::nullopt;
            if (!part.isEmpty() && part != ".")
                names.append(part);
        }
        if (names.isEmpty())
            return Place{root.node, {}, full, root.label};
        int folder = root.node;
        // Walks every name but the last. The last may be missing, as it is for a file about to be
        // created, but those before it must be folders the model knows.
        for (qsizetype i = 0; i + 1 < names.size(); ++i) {
            const auto next = m.now[folder].names.find(names[i]);
            if (next == m.now[folder].names.end() || !m.now[next->second].folder)
                return std::nullopt;
            folder = next->second;
        }
        return Place{folder, names.last(), full, root.label + u'/' + QString::fromUtf8(names.join('/'))};
    }
    return std::nullopt;
}

// The node a place stands for now, or -1 if the name is free. An empty name means the folder
// itself.
int nodeAt(const Place &p)
{
    if (p.name.isEmpty())
        return p.folder;
    const auto it = model().now[p.folder].names.find(p.name);
    return it == model().now[p.folder].names.end() ? -1 : it->second;
}

// The gate's view of a path, read from the model as it stands.
Call pathCall(const char *name, int dirfd, const char *path, int flags = 0)
{
    Call call;
    call.name = name;
    call.flags = flags;
    // Takes the record itself, so callers must not hold it. A path that does not resolve leaves
    // the label unset, and openAt and fstatat take an empty label to mean that the gate is not
    // concerned.
    const Held held;
    if (const std::optional<Place> p = place(dirfd, path)) {
        call.label = p->label;
        call.node = nodeAt(*p);
    }
    return call;
}

// Adds a node without a name and returns its index. The birth number is the index the next event
// will get: with 12 events logged it is 12, and the names event pushed right after is event 12.
// Callers therefore create the node before they push.
int newNode(bool folder)
{
    Model &m = model();
    Node node;
    node.folder = folder;
    node.born = int(m.events.size());
    m.now.push_back(node);
    return int(m.now.size()) - 1;
}

// The one way into the log. It applies the event to the current nodes and then appends it, under
// the caller's lock, so the contents and names in the model match the events logged up to then.
void push(Event event)
{
    Model &m = model();
    switch (event.kind) {
    case Event::Kind::Write: {
        QByteArray &content = m.now[event.node].content;
        // A write past the end fills the gap with zeros, as a sparse file reads. With 3 bytes of
        // content, 4 bytes written at 10 make it 14 long, and bytes 3 to 9 are zero.
        if (content.size() < event.offset + event.bytes.size())
            content.resize(event.offset + event.bytes.size(), '\0');
        std::memcpy(content.data() + event.offset, event.bytes.constData(), size_t(event.bytes.size()));
        break;
    }
    case Event::Kind::Truncate:
        // Works both ways: a shorter length cuts the content, a longer one extends it with zeros.
        m.now[event.node].content.resize(event.offset, '\0');
        break;
    case Event::Kind::Names:
        // Changes are applied in order, and a negative node takes the name away. The node itself
        // stays, because an open descriptor may still write to it or another name may lead to it.
        for (const Name &n : event.names) {
            if (n.node < 0)
                m.now[event.node].names.erase(n.name);
            else
                m.now[event.node].names[n.name] = n.node;
        }
        break;
    case Event::Kind::SyncFile:
    case Event::Kind::SyncFolder:
        break;
    }
    // Stamped while the record is held, so the times never run backwards along the list.
    event.at = std::chrono::steady_clock::now();
    m.events.push_back(std::move(event));
}

Event names(int folder, std::vector<Name> changes, QString call)
{
    Event e;
    e.kind = Event::Kind::Names;
    e.node = folder;
    e.names = std::move(changes);
    e.call = std::move(call);
    return e;
}

QString openFlags(int flags)
{
    QStringList shown;
    // On Linux O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be compared, and
    // before O_DIRECTORY is tested. A plain bit test would take every folder open for a temporary
    // file.
    if ((flags & O_TMPFILE) == O_TMPFILE)
        shown << u"O_TMPFILE"_s;
    else if (flags & O_DIRECTORY)
        shown << u"O_DIRECTORY"_s;
    if (flags & O_CREAT)
        shown << u"O_CREAT"_s;
    if (flags & O_EXCL)
        shown << u"O_EXCL"_s;
    if (flags & O_TRUNC)
        shown << u"O_TRUNC"_s;
    if (flags & O_APPEND)
        shown << u"O_APPEND"_s;
    return shown.join(u'|');
}

// After a successful open of a path below the test's folders.
void opened(int fd, const Place &p, int flags, const char *call)
{
    Model &m = model();
    const QString what = QString::fromLatin1(call) + u'(' + p.label + u", "_s + openFlags(flags) + u')';
    const int existing = nodeAt(p);
    const bool append = flags & O_APPEND;
    // The path names the folder here, not a file. The new node gets no name and no event; it is
    // reached through its descriptor until a link call gives it a name.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        const int node = newNode(false);
        m.files[fd] = {node, p.path, u"%1/<O_TMPFILE %2>"_s.arg(p.label).arg(++m.unnamed), append};
        return;
    }
    if (existing >= 0) {
        m.files[fd] = {existing, p.path, p.label, append};
        // Opening a known file changes the disk only if it is cut to nothing, so only an O_TRUNC
        // open for writing is logged.
        if (!m.now[existing].folder && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
            Event e;
            e.kind = Event::Kind::Truncate;
            e.node = existing;
            e.call = what;
            push(std::move(e));
        }
        return;
    }
    if (!(flags & O_CREAT) || p.name.isEmpty())
        return;   // a file the model does not know: nothing of it is recorded
    // The model had no such name, so the open created the file: the node comes first, then the
    // event that names it in its folder.
    const int node = newNode(false);
    push(names(p.folder, {{p.name, node}}, what));
    m.files[fd] = {node, p.path, p.label, append};
}

// Looks the path up twice: before the call for the gate, and again after it, because other threads
// may have changed names while the gate or the call ran. The second pass carries the node found
// last, so a file just created shows its new node where the first pass had -1.
template <typename Open>
int openAt(Open call, const char *name, int dirfd, const char *path, int flags, mode_t mode)
{
    if (!recording())
        return call(dirfd, path, flags, mode);
    Call gate = pathCall(name, dirfd, path, flags);
    if (!gate.label.isEmpty())
        pass(gate);
    const int fd = call(dirfd, path, flags, mode);
    const int error = errno;
    if (fd >= 0) {
        const Held held;
        model().files.erase(fd);   // a number closed behind the recorder's back
        // Read where the path leads now, when the open takes its place among the calls.
        if (const std::optional<Place> p = place(dirfd, path)) {
            opened(fd, *p, flags, name);
            gate.node = nodeAt(*p);
        }
    }
    gate.done = true;
    gate.result = fd;
    if (!gate.label.isEmpty())
        pass(gate);
    errno = error;
    return fd;
}

// The mode is present only when the flags can create a file. Reading it in other cases would fetch
// an argument the caller never passed.
mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

// A file's name as it is now, for the calls printed: a write after a rename names the new one.
QString labelOf(const OpenFile &file)
{
    const Model &m = model();
    std::vector<std::pair<int, QString>> folders;
    for (const Root &root : m.roots)
        folders.emplace_back(root.node, root.label);
    while (!folders.empty()) {
        // Copied, not referenced, since the entry is removed on the next line.
        const auto [node, path] = folders.back();
        folders.pop_back();
        for (const auto &[name, child] : m.now[node].names) {
            const QString childPath = path + u'/' + QString::fromUtf8(name);
            if (child == file.node)
                return childPath;
            if (m.now[child].folder)
                folders.emplace_back(child, childPath);
        }
    }
    return file.label;   // a folder of the test's own, or a file not linked yet
}

// The descriptor's file as the model knows it, copied: the record is let go before the call.
std::optional<OpenFile> tracked(int fd)
{
    if (!model().active.load(std::memory_order_relaxed))
        return std::nullopt;
    const Held held;
    const auto it = model().files.find(fd);
    if (it == model().files.end())
        return std::nullopt;
    OpenFile file = it->second;
    file.label = labelOf(file);
    return file;
}

Call fdCall(const char *name, int fd, const OpenFile &file, int flags = 0)
{
    Call call;
    call.fd = fd;
    call.name = name;
    call.label = file.label;
    call.node = file.node;
    call.flags = flags;
    return call;
}

// A write that returned size bytes, at offset; an append at the end the file has when the write
// takes its place among the calls.
void written(const OpenFile &file, const QByteArray &data, qint64 offset, const char *call)
{
    Model &m = model();
    // Checked again under the record, because recording may have stopped while the real call ran.
    // An event added after that would belong to no recording.
    if (data.isEmpty() || !m.active.load(std::memory_order_relaxed) || m.now[file.node].folder)
        return;
    Event e;
    e.kind = Event::Kind::Write;
    e.node = file.node;
    // For an append the offset passed in is ignored, even from pwrite, which on Linux also writes
    // at the end when the descriptor has O_APPEND.
    e.offset = file.append ? m.now[file.node].content.size() : offset;
    e.bytes = data;
    e.call = u"%1(%2, %3 bytes at %4)"_s.arg(QLatin1StringView(call), labelOf(file)).arg(data.size()).arg(e.offset);
    push(std::move(e));
}

// A write of size bytes that returned n, at offset or at the descriptor's position.
template <typename Run>
ssize_t writing(int fd, const char *name, qint64 offset, Run run, std::function<QByteArray(ssize_t)> bytes)
{
    if (!recording())
        return run();
    const std::optional<OpenFile> file = tracked(fd);
    if (!file)
        return run();
    Call gate = fdCall(name, fd, *file);
    pass(gate);
    const ssize_t n = run();
    const int error = errno;
    // A failed or empty write leaves no event. For write and writev the position has already moved
    // on: if it is 120 after 20 bytes, the write began at 100.
    if (n > 0) {
        // This thread's own position, before any other call of the test may move it.
        const qint64 at = offset >= 0 ? offset : qint64(::lseek(fd, 0, SEEK_CUR)) - n;
        const QByteArray data = bytes(n);
        const Held held;
        written(*file, data, at, name);
    }
    gate.done = true;
    gate.result = long(n);
    pass(gate);
    errno = error;
    return n;
}

// With skipSyncs set, the call reports success at once: no real sync, no gate and no event,
// whether or not recording is on.
int synced(int fd, int (*call)(int), const char *name)
{
    if (model().skipSyncs.load(std::memory_order_relaxed))
        return 0;
    if (!recording())
        return call(fd);
    std::optional<OpenFile> file = tracked(fd);
    if (!file)
        return call(fd);
    // The number of events logged before the sync began, which is all it can vouch for. If 5
    // events exist and another thread logs a sixth while the gate or the sync runs, covers stays 5
    // and the sixth does not count as synced, though it stands before the sync in the list.
    int covers = 0;
    {
        const Held held;
        covers = int(model().events.size());
    }
    Call gate = fdCall(name, fd, *file);
    pass(gate);
    const int result = call(fd);
    const int error = errno;
    if (result == 0) {
        const Held held;
        Model &m = model();
        if (m.active.load(std::memory_order_relaxed)) {
            Event e;
            e.kind = m.now[file->node].folder ? Event::Kind::SyncFolder : Event::Kind::SyncFile;
            e.node = file->node;
            e.covers = covers;
            e.call = u"%1(%2)"_s.arg(QLatin1StringView(name), labelOf(*file));
            if (covers < int(m.events.size()))
                e.call += u", begun after call %1"_s.arg(covers);
            push(std::move(e));
        }
    }
    gate.done = true;
    gate.result = result;
    pass(gate);
    errno = error;
    return result;
}

// A call that changes names: made, then, once it has succeeded, recorded under the record.
template <typename Run, typename Record>
int changingNames(const Call &gate, Run run, Record record)
{
    return gatedCall<int>(gate, [&] {
        const int result = run();
        const int error = errno;
        if (result == 0) {
            const Held held;
            record();
        }
        errno = error;
        return result;
    });
}

// Serves rename, renameat and renameat2, all through the last one. The gate is shown the old path.
// A file that comes in from outside the roots has no node, so nothing is logged for it.
int renamed(int oldDir, const char *oldPath, int newDir, const char *newPath, unsigned flags)
{
    static const auto call = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    if (!recording())
        return call(oldDir, oldPath, newDir, newPath, flags);
    const auto run = [&] { return call(oldDir, oldPath, newDir, newPath, flags); };
    return changingNames(pathCall("rename", oldDir, oldPath, int(flags)), run, [&] {
        // Where the names lead now, when the rename takes its place among the calls.
        const std::optional<Place> from = place(oldDir, oldPath);
        const std::optional<Place> to = place(newDir, newPath);
        const int node = from ? nodeAt(*from) : -1;
        if (from && !from->name.isEmpty() && node >= 0) {
            const QString what = u"rename(%1, %2)"_s.arg(from->label, to ? to->label : QString::fromUtf8(newPath));
            // The target lies outside the recorded folders, so all that shows here is the old name
            // going away.
            if (!to || to->name.isEmpty()) {
                push(names(from->folder, {{from->name, -1}}, what));
            } else if (flags & RENAME_EXCHANGE) {
                const int other = nodeAt(*to);
                // Within one folder both names change in a single event, so no state with only
                // half the exchange can be read from the log.
                if (from->folder == to->folder) {
                    push(names(from->folder, {{from->name, other}, {to->name, node}}, what));
                } else {
                    push(names(from->folder, {{from->name, other}}, what));
                    push(names(to->folder, {{to->name, node}}, what));
                }
            } else if (from->folder == to->folder) {
                // One event takes the old name away and sets the new one, replacing whatever node
                // had it. Renaming a name to itself changes nothing and is not logged.
                if (from->name != to->name)
                    push(names(from->folder, {{from->name, -1}, {to->name, node}}, what));
            } else {
                // Two folders: each keeps its own change, so each may survive alone.
                push(names(to->folder, {{to->name, node}}, what));
                push(names(from->folder, {{from->name, -1}}, what));
            }
        }
    });
}

// Adds a name to an existing node, so content written through either name is shared. The gate is
// shown the new path, and an unknown source leaves the node at -1, which logs nothing.
int linked(int oldDir, const char *oldPath, int newDir, const char *newPath, int flags)
{
    static const auto call = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (!recording())
        return call(oldDir, oldPath, newDir, newPath, flags);
    const auto run = [&] { return call(oldDir, oldPath, newDir, newPath, flags); };
    return changingNames(pathCall("link", newDir, newPath, flags), run, [&] {
        Model &m = model();
        int node = -1;
        QString source;
        // Finds the source by its open descriptor, the way an O_TMPFILE file without a name gets
        // linked.
        const auto byDescriptor = [&](int fd) {
            const auto it = m.active.load(std::memory_order_relaxed) ? m.files.find(fd) : m.files.end();
            if (it != m.files.end()) {
                node = it->second.node;
                source = it->second.label;
            }
        };
        constexpr QByteArrayView kProcFd = "/proc/self/fd/";
        if ((flags & AT_EMPTY_PATH) && oldPath && oldPath[0] == '\0') {
            byDescriptor(oldDir);
        } else if (oldPath && QByteArrayView(oldPath).startsWith(kProcFd)) {
            bool ok = false;
            const int fd = QByteArray(oldPath + kProcFd.size()).toInt(&ok);
            if (ok)
                byDescriptor(fd);
        } else if (const std::optional<Place> from = place(oldDir, oldPath)) {
            node = nodeAt(*from);
            source = from->label;
        }
        const std::optional<Place> to = place(newDir, newPath);
        if (to && !to->name.isEmpty() && node >= 0)
            push(names(to->folder, {{to->name, node}}, u"link(%1, %2)"_s.arg(source, to->label)));
    });
}

// A call on one name, recorded once it has succeeded, by where the path leads then.
template <typename Run, typename Record>
int onName(const char *name, int dirfd, const char *path, int flags, Run run, Record record)
{
    if (!recording())
        return run();
    return changingNames(pathCall(name, dirfd, path, flags), run, [&] {
        const std::optional<Place> p = place(dirfd, path);
        if (p && !p->name.isEmpty())
            record(*p);
    });
}

// Also serves rmdir, which is unlinkat with AT_REMOVEDIR. Only the name goes: the node stays for
// open descriptors and other links.
int removedName(int dirfd, const char *path, int flags, const char *name)
{
    static const auto call = real<int (*)(int, const char *, int)>("unlinkat");
    return onName(name, dirfd, path, flags, [&] { return call(dirfd, path, flags); }, [&](const Place &p) {
        push(names(p.folder, {{p.name, -1}}, u"%1(%2)"_s.arg(QLatin1StringView(name), p.label)));
    });
}

int madeFolder(int dirfd, const char *path, mode_t mode)
{
    static const auto call = real<int (*)(int, const char *, mode_t)>("mkdirat");
    return onName("mkdir", dirfd, path, 0, [&] { return call(dirfd, path, mode); }, [&](const Place &p) {
        // The argument is evaluated before push runs, so the folder's birth number is the index of
        // this very event.
        push(names(p.folder, {{p.name, newNode(true)}}, u"mkdir(%1)"_s.arg(p.label)));
    });
}

// A new descriptor of the same open file: it writes and syncs what the first one does.
template <typename Dup>
int duplicated(int fd, Dup call)
{
    if (!recording())
        return call();
    const int copy = call();
    const int error = errno;
    if (copy >= 0) {
        const Held held;
        Model &m = model();
        // If the source is not tracked, the new number is forgotten as well: dup2 and dup3 may
        // have replaced a tracked descriptor, and its old entry would send later writes to the
        // wrong file.
        const auto file = m.files.find(fd);
        if (file != m.files.end() && m.active.load(std::memory_order_relaxed))
            m.files[copy] = file->second;
        else
            m.files.erase(copy);
    }
    errno = error;
    return copy;
}

// A descriptor closed: forgotten before the number can be given to another open.
template <typename Run>
int closing(int fd, const char *name, Run run)
{
    if (!recording())
        return run();
    // Copied before the entry is erased, because the gate still needs the label and node. The
    // entry goes whether or not the close succeeds, and no event is logged since closing changes
    // nothing on disk.
    const std::optional<OpenFile> file = tracked(fd);
    {
        const Held held;
        model().files.erase(fd);
    }
    if (!file)
        return run();
    return gatedCall<int>(fdCall(name, fd, *file), run);
}

// Adds a file or folder and all below it to the model and returns its node's index. A file that
// cannot be opened is kept with empty content.
int scan(const QString &path)
{
    Model &m = model();
    const QFileInfo info(path);
    Node node;
    node.folder = info.isDir();
    if (node.folder) {
        m.now.push_back(node);
        // The folder is added before its children and reached by index afterwards, because each
        // child may make the vector grow and move its nodes.
        const int index = int(m.now.size()) - 1;
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const int child = scan(path + u'/' + name);
            // Names are kept as encoded bytes, the form in which paths arrive in the interposed
            // calls.
            m.now[index].names[QFile::encodeName(name)] = child;
        }
        return index;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        node.content = file.readAll();
    m.now.push_back(node);
    return int(m.now.size()) - 1;
}

} // namespace

// Expects recording to be stopped. The scan opens and reads files, and those calls may pass
// through the interposed ones, which let them by while active is false.
void startRecording(const QList<std::pair<QString, QString>> &folders)
{
    Model &m = model();
    {
        const std::lock_guard lock(m.mutex);
        m.now.clear();
        m.events.clear();
        m.files.clear();
        m.roots.clear();
        m.unnamed = 0;
    }
    for (const auto &[path, label] : folders) {
        const int node = scan(path);
        const std::lock_guard lock(m.mutex);
        m.roots.append({QFile::encodeName(QDir::cleanPath(path)), node, label});
    }
    const std::lock_guard lock(m.mutex);
    // The snapshot is taken after all the folders are scanned. Setting active comes last, with
    // release order, so no thread can record against a half-filled model.
    m.start = m.now;
    m.active.store(true, std::memory_order_release);
}

Recording stopRecording()
{
    Model &m = model();
    const Held held;
    // Cleared under the record, so a call still under way in another thread finds it false when it
    // comes to log and drops its event.
    m.active.store(false, std::memory_order_release);
    Recording r;
    r.nodes = m.start;
    // Nodes made during the recording are returned with just their kind and birth number, since
    // their content and names follow from the events. The scanned nodes are returned as they were
    // at the start, not as they are now.
    for (std::size_t i = r.nodes.size(); i < m.now.size(); ++i) {
        Node node;
        node.folder = m.now[i].folder;
        node.born = m.now[i].born;
        r.nodes.push_back(node);
    }
    r.events = std::move(m.events);
    for (const Root &root : std::as_const(m.roots))
        r.roots.append({root.node, root.label});
    m.events.clear();
    m.files.clear();
    return r;
}

// The count is also the index the next event will get.
int eventsSoFar()
{
    const Held held;
    return int(model().events.size());
}

void skipSyncs(bool skip)
{
    model().skipSyncs.store(skip);
}

// An empty function removes the gate. A thread already inside the old gate finishes with it,
// because pass holds its own reference.
void setGate(std::function<void(const Call &)> gate)
{
    Model &m = model();
    const std::lock_guard lock(m.gateMutex);
    m.gate = gate ? std::make_shared<const std::function<void(const Call &)>>(std::move(gate)) : nullptr;
    m.gated.store(bool(m.gate), std::memory_order_release);
}

} // namespace crash

// The interposed calls: this program's definitions come before the C library's, and each calls
// the next one (the C library's, or a sanitizer's) through dlsym. The assembler names keep the
// headers' large-file renaming out of the way.
using namespace crash;

extern "C" {

int crash_open(const char *path, int flags, ...) __asm__("open");
// On this 64-bit platform each *64 twin is the same call: an alias of the same body.
int crash_open64(const char *path, int flags, ...) __asm__("open64") __attribute__((alias("open")));
int crash_openat(int dirfd, const char *path, int flags, ...) __asm__("openat");
int crash_openat64(int dirfd, const char *path, int flags, ...) __asm__("openat64") __attribute__((alias("openat")));
// The __open_2 and __openat_2 entry points are what glibc's fortified headers call for an open
// without a mode, so a program built that way would pass by the plain definitions.
int crash_open_2(const char *path, int flags) __asm__("__open_2");
int crash_open64_2(const char *path, int flags) __asm__("__open64_2") __attribute__((alias("__open_2")));
int crash_openat_2(int dirfd, const char *path, int flags) __asm__("__openat_2");
int crash_openat64_2(int dirfd, const char *path, int flags) __asm__("__openat64_2")
    __attribute__((alias("__openat_2")));
int crash_creat(const char *path, mode_t mode) __asm__("creat");
int crash_creat64(const char *path, mode_t mode) __asm__("creat64") __attribute__((alias("creat")));
ssize_t crash_write(int fd, const void *data, size_t size) __asm__("write");
ssize_t crash_pwrite(int fd, const void *data, size_t size, off_t offset) __asm__("pwrite");
ssize_t crash_pwrite64(int fd, const void *data, size_t size, off_t offset) __asm__("pwrite64")
    __attribute__((alias("pwrite")));
ssize_t crash_writev(int fd, const struct iovec *iov, int count) __asm__("writev");
int crash_ftruncate(int fd, off_t length) __asm__("ftruncate");
int crash_ftruncate64(int fd, off_t length) __asm__("ftruncate64") __attribute__((alias("ftruncate")));
int crash_fsync(int fd) __asm__("fsync");
int crash_fdatasync(int fd) __asm__("fdatasync");
int crash_rename(const char *from, const char *to) __asm__("rename");
int crash_renameat(int fromDir, const char *from, int toDir, const char *to) __asm__("renameat");
int crash_renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) __asm__("renameat2");
int crash_link(const char *from, const char *to) __asm__("link");
int crash_linkat(int fromDir, const char *from, int toDir, const char *to, int flags) __asm__("linkat");
int crash_unlink(const char *path) __asm__("unlink");
int crash_unlinkat(int dirfd, const char *path, int flags) __asm__("unlinkat");
int crash_rmdir(const char *path) __asm__("rmdir");
int crash_mkdir(const char *path, mode_t mode) __asm__("mkdir");
int crash_mkdirat(int dirfd, const char *path, mode_t mode) __asm__("mkdirat");
int crash_close(int fd) __asm__("close");
int crash_closedir(DIR *folder) __asm__("closedir");
int crash_dup(int fd) __asm__("dup");
int crash_dup2(int fd, int to) __asm__("dup2");
int crash_dup3(int fd, int to, int flags) __asm__("dup3");
int crash_fcntl(int fd, int command, ...) __asm__("fcntl");
int crash_fcntl64(int fd, int command, ...) __asm__("fcntl64") __attribute__((alias("fcntl")));

int crash_flock(int fd, int operation) __asm__("flock");
int crash_fstat(int fd, struct stat *info) __asm__("fstat");
int crash_fstat64(int fd, struct stat *info) __asm__("fstat64") __attribute__((alias("fstat")));
int crash_fstatat(int dirfd, const char *path, struct stat *info, int flags) __asm__("fstatat");
int crash_fstatat64(int dirfd, const char *path, struct stat *info, int flags) __asm__("fstatat64")
    __attribute__((alias("fstatat")));

namespace {
// Every open goes through the C library's openat: open(path) is openat(AT_FDCWD, path).
int viaOpenAt(const char *name, int dirfd, const char *path, int flags, mode_t mode)
{
    // Being static, the pointer can be used in the lambda without a capture. The mode is passed on
    // each time, and openat ignores it when the flags create nothing.
    static const auto call = real<int (*)(int, const char *, int, ...)>("openat");
    return openAt([](int d, const char *p, int f, mode_t m) { return call(d, p, f, m); }, name, dirfd, path, flags,
                  mode);
}
} // namespace

int crash_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return viaOpenAt("open", AT_FDCWD, path, flags, mode);
}

int crash_openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return viaOpenAt("openat", dirfd, path, flags, mode);
}

int crash_open_2(const char *path, int flags) { return viaOpenAt("open", AT_FDCWD, path, flags, 0); }
int crash_openat_2(int dirfd, const char *path, int flags) { return viaOpenAt("openat", dirfd, path, flags, 0); }
int crash_creat(const char *path, mode_t mode)
{
    // creat is by definition an open with these three flags, so its truncation and its new names
    // are logged by the same code as for open.
    return viaOpenAt("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

ssize_t crash_write(int fd, const void *data, size_t size)
{
    static const auto call = real<ssize_t (*)(int, const void *, size_t)>("write");
    return writing(fd, "write", -1, [&] { return call(fd, data, size); },
                   [&](ssize_t n) { return QByteArray(static_cast<const char *>(data), n); });
}

ssize_t crash_pwrite(int fd, const void *data, size_t size, off_t offset)
{
    static const auto call = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return writing(fd, "pwrite", offset, [&] { return call(fd, data, size, offset); },
                   [&](ssize_t n) { return QByteArray(static_cast<const char *>(data), n); });
}

ssize_t crash_writev(int fd, const struct iovec *iov, int count)
{
    static const auto call = real<ssize_t (*)(int, const struct iovec *, int)>("writev");
    // Joins the buffers until the written count is reached, then cuts the excess. Buffers of 4 and
    // 6 bytes with 7 written are joined to 10 and cut to 7.
    return writing(fd, "writev", -1, [&] { return call(fd, iov, count); }, [&](ssize_t n) {
        QByteArray bytes;
        for (int i = 0; i < count && bytes.size() < n; ++i)
            bytes.append(static_cast<const char *>(iov[i].iov_base), qsizetype(iov[i].iov_len));
        bytes.truncate(n);
        return bytes;
    });
}

int crash_ftruncate(int fd, off_t length)
{
    static const auto call = real<int (*)(int, off_t)>("ftruncate");
    if (!recording())
        return call(fd, length);
    const std::optional<OpenFile> file = tracked(fd);
    if (!file)
        return call(fd, length);
    // The record is taken after the real call returns, and the label is worked out afresh there in
    // case the file was renamed in the meantime. A failed call logs nothing.
    return gatedCall<int>(fdCall("ftruncate", fd, *file), [&] {
        const int result = call(fd, length);
        const int error = errno;
        const Held held;
        if (result == 0 && model().active.load(std::memory_order_relaxed) && !model().now[file->node].folder) {
            Event e;
            e.kind = Event::Kind::Truncate;
            e.node = file->node;
            e.offset = length;
            e.call = u"ftruncate(%1, %2)"_s.arg(labelOf(*file)).arg(qint64(length));
            push(std::move(e));
        }
        errno = error;
        return result;
    });
}

int crash_fsync(int fd)
{
    static const auto call = real<int (*)(int)>("fsync");
    return synced(fd, call, "fsync");
}

int crash_fdatasync(int fd)
{
    static const auto call = real<int (*)(int)>("fdatasync");
    return synced(fd, call, "fdatasync");
}

int crash_rename(const char *from, const char *to) { return renamed(AT_FDCWD, from, AT_FDCWD, to, 0); }
int crash_renameat(int fromDir, const char *from, int toDir, const char *to)
{
    return renamed(fromDir, from, toDir, to, 0);
}
int crash_renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    return renamed(fromDir, from, toDir, to, flags);
}
int crash_link(const char *from, const char *to) { return linked(AT_FDCWD, from, AT_FDCWD, to, 0); }
int crash_linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    return linked(fromDir, from, toDir, to, flags);
}
int crash_unlink(const char *path) { return removedName(AT_FDCWD, path, 0, "unlink"); }
int crash_unlinkat(int dirfd, const char *path, int flags) { return removedName(dirfd, path, flags, "unlinkat"); }
int crash_rmdir(const char *path) { return removedName(AT_FDCWD, path, AT_REMOVEDIR, "rmdir"); }
int crash_mkdir(const char *path, mode_t mode) { return madeFolder(AT_FDCWD, path, mode); }
int crash_mkdirat(int dirfd, const char *path, mode_t mode) { return madeFolder(dirfd, path, mode); }

int crash_close(int fd)
{
    static const auto call = real<int (*)(int)>("close");
    return closing(fd, "close", [&] { return call(fd); });
}

int crash_closedir(DIR *folder)
{
    static const auto call = real<int (*)(DIR *)>("closedir");
    // A null folder has no descriptor to ask for, so it goes straight to the real call.
    if (!folder)
        return call(folder);
    // The descriptor is read before the real call, which frees the folder stream it comes from.
    return closing(::dirfd(folder), "closedir", [&] { return call(folder); });
}

int crash_dup(int fd)
{
    static const auto call = real<int (*)(int)>("dup");
    return duplicated(fd, [&] { return call(fd); });
}

int crash_dup2(int fd, int to)
{
    static const auto call = real<int (*)(int, int)>("dup2");
    return duplicated(fd, [&] { return call(fd, to); });
}

int crash_dup3(int fd, int to, int flags)
{
    static const auto call = real<int (*)(int, int, int)>("dup3");
    return duplicated(fd, [&] { return call(fd, to, flags); });
}

int crash_fcntl(int fd, int command, ...)
{
    static const auto call = real<int (*)(int, int, ...)>("fcntl");
    va_list args;
    va_start(args, command);
    const long argument = va_arg(args, long);   // an int or a pointer, passed on as it came
    va_end(args);
    // Only these two commands make a new descriptor, which must then be tracked like one from dup.
    // Other commands go straight through.
    if (command != F_DUPFD && command != F_DUPFD_CLOEXEC)
        return call(fd, command, argument);
    return duplicated(fd, [&] { return call(fd, command, argument); });
}

// Seen by the gate only: nothing of them changes the disk.
int crash_flock(int fd, int operation)
{
    static const auto call = real<int (*)(int, int)>("flock");
    // The gate is tested first, so without one these calls cost no lookup in the model. The
    // operation is handed to the gate in the flags field.
    if (!gated() || !recording())
        return call(fd, operation);
    const std::optional<OpenFile> file = tracked(fd);
    if (!file)
        return call(fd, operation);
    return gatedCall<int>(fdCall("flock", fd, *file, operation), [&] { return call(fd, operation); });
}

int crash_fstat(int fd, struct stat *info)
{
    static const auto call = real<int (*)(int, struct stat *)>("fstat");
    if (!gated() || !recording())
        return call(fd, info);
    const std::optional<OpenFile> file = tracked(fd);
    if (!file)
        return call(fd, info);
    return gatedCall<int>(fdCall("fstat", fd, *file), [&] { return call(fd, info); });
}

int crash_fstatat(int dirfd, const char *path, struct stat *info, int flags)
{
    static const auto call = real<int (*)(int, const char *, struct stat *, int)>("fstatat");
    if (!gated() || !recording())
        return call(dirfd, path, info, flags);
    const Call gate = pathCall("fstatat", dirfd, path, flags);
    // An empty label means the path did not resolve in the model, so the gate is not asked.
    if (gate.label.isEmpty())
        return call(dirfd, path, info, flags);
    return gatedCall<int>(gate, [&] { return call(dirfd, path, info, flags); });
}

} // extern "C"
