/*
 * Turns a recording into the disk states that a crash could leave, and rebuilds one of them on
 * demand. The constructor finds, for each crash point, the calls that no returned sync covers, and
 * gives each choice of how they ended a digit. disk() and describe() read the digits in the same
 * order: one for each uncovered change of names, then one for each file with uncovered data.
 * disk() replays the surviving calls over the starting nodes, then walks down from the roots to
 * collect what still has a name.
 */
#include "crashstates.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace crash {

using namespace Qt::StringLiterals;

namespace {

// Where a write may be cut: before it, after each line feed (a record or a line of the list),
// and a few places inside a line.
std::vector<qint64> cutsOf(const Event &e)
{
    // A set, so that places which coincide count once and come out in order. For the 9 bytes
    // "ab\ncdefg\n" the cuts are 0, 1, 3, 4 and 8. The full length is not among them: a write that
    // arrived whole is the cut at 0 of the file's next call, or the last choice added in
    // pointAt(). A truncation has only the cut at 0.
    std::set<qint64> at{0};
    if (e.kind == Event::Kind::Write) {
        const qint64 size = e.bytes.size();
        for (qint64 i = 0; i + 1 < size; ++i) {
            if (e.bytes[i] == '\n')
                at.insert(i + 1);
        }
        for (const qint64 inside : {qint64(1), size / 2, size - 1}) {
            if (inside > 0 && inside < size)
                at.insert(inside);
        }
    }
    return {at.begin(), at.end()};
}

// Replays one call as the recorder's push() does; the two must agree, or a state with nothing lost
// would differ from the recorder's model. Only a write looks at kept.
void apply(const Event &e, qint64 kept, std::vector<QByteArray> &content, std::vector<std::map<QByteArray, int>> &names)
{
    switch (e.kind) {
    case Event::Kind::Write: {
        QByteArray &bytes = content[e.node];
        if (bytes.size() < e.offset + kept)
            bytes.resize(e.offset + kept, '\0');
        std::memcpy(bytes.data() + e.offset, e.bytes.constData(), size_t(kept));
        break;
    }
    case Event::Kind::Truncate:
        content[e.node].resize(e.offset, '\0');
        break;
    case Event::Kind::Names:
        for (const Name &n : e.names) {
            if (n.node < 0)
                names[e.node].erase(n.name);
            else
                names[e.node][n.name] = n.node;
        }
        break;
    default:
        break;
    }
}

} // namespace

const Disk::File *Disk::file(const QString &path) const
{
    // The binary search relies on disk() having sorted the files by path.
    const auto it = std::lower_bound(files.begin(), files.end(), path,
                                     [](const File &f, const QString &p) { return f.path < p; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

CrashStates::CrashStates(Recording recording) : m_recording(std::move(recording))
{
    for (int k = 0; k <= int(m_recording.events.size()); ++k)
        m_points.push_back(pointAt(k));
}

CrashStates::Point CrashStates::pointAt(int k) const
{
    const std::vector<Event> &events = m_recording.events;
    // A sync that has returned covers what was recorded before it began.
    std::vector<int> lastSync(m_recording.nodes.size(), -1);
    for (int i = 0; i < k; ++i) {
        const Event &e = events[i];
        // With covers 3 on a sync recorded as event 5, calls 0 to 2 on its node are on the disk,
        // while 3 and 4 were made during the sync and stay open. The maximum is needed because
        // overlapping syncs may return in another order than they began.
        if (e.kind == Event::Kind::SyncFile || e.kind == Event::Kind::SyncFolder)
            lastSync[e.node] = std::max(lastSync[e.node], e.covers >= 0 ? std::min(e.covers, i) : i);
    }
    Point p;
    std::map<int, FileCuts> files;
    for (int i = 0; i < k; ++i) {
        const Event &e = events[i];
        if (i < lastSync[e.node])
            continue;   // covered by the sync of its file or its folder
        if (e.kind == Event::Kind::Names) {
            p.names.push_back(i);
        } else if (e.kind == Event::Kind::Write || e.kind == Event::Kind::Truncate) {
            FileCuts &f = files[e.node];
            f.node = e.node;
            // The cuts go in before the event does, so the size of f.events is the index this
            // event is about to get.
            for (const qint64 kept : cutsOf(e))
                f.cuts.push_back({int(f.events.size()), kept});
            f.events.push_back(i);
        }
    }
    p.radices.assign(p.names.size(), 2);
    for (auto &[node, f] : files) {
        // One more choice for "everything arrived". A file with two uncovered writes of 3 and 2
        // cuts gets radix 6.
        f.cuts.push_back({-1, 0});
        p.radices.push_back(int(f.cuts.size()));
        p.files.push_back(std::move(f));
    }
    return p;
}

double CrashStates::count(int point) const
{
    // A product of many radices can outgrow an integer, hence a double.
    double n = 1;
    for (const int radix : m_points[point].radices)
        n *= radix;
    return n;
}

double CrashStates::total() const
{
    double n = 0;
    for (int k = 0; k < points(); ++k)
        n += count(k);
    return n;
}

Disk CrashStates::disk(int point, const std::vector<int> &digits) const
{
    const Point &p = m_points[point];
    const std::vector<Event> &events = m_recording.events;
    std::vector<QByteArray> content;
    std::vector<std::map<QByteArray, int>> names;
    std::vector<int> changed;
    for (const Node &node : m_recording.nodes) {
        content.push_back(node.content);
        names.push_back(node.names);
        changed.push_back(node.born);
    }
    std::vector<char> lost(events.size(), 0);   // uncovered calls that did not reach the disk
    std::vector<qint64> kept(events.size(), -1);   // the cut write: its bytes that did
    for (std::size_t i = 0; i < p.names.size(); ++i)
        lost[p.names[i]] = digits[i] == 0;
    for (std::size_t f = 0; f < p.files.size(); ++f) {
        const FileCuts &file = p.files[f];
        const Cut &cut = file.cuts[digits[p.names.size() + f]];
        // Nothing of this file is lost, so kept stays -1 and its writes are replayed whole.
        if (cut.index < 0)
            continue;
        kept[file.events[cut.index]] = cut.kept;
        for (std::size_t j = cut.index + 1; j < file.events.size(); ++j)
            lost[file.events[j]] = 1;
    }
    for (int i = 0; i < point; ++i) {
        const Event &e = events[i];
        // A call cut at 0 is skipped altogether, so it does not count as the file's last change
        // either.
        if (lost[i] || (kept[i] == 0))
            continue;
        apply(e, kept[i] >= 0 ? kept[i] : e.bytes.size(), content, names);
        if (e.kind == Event::Kind::Write || e.kind == Event::Kind::Truncate)
            changed[e.node] = i;
    }

    Disk disk;
    std::vector<std::pair<int, QString>> folders(m_recording.roots.begin(), m_recording.roots.end());
    // Only what a root still leads to is listed. A file whose name was lost does not appear, and
    // one with two names appears under both.
    while (!folders.empty()) {
        const auto [node, path] = folders.back();
        folders.pop_back();
        disk.folders.append(path);
        for (const auto &[name, child] : names[node]) {
            const QString childPath = path + u'/' + QString::fromUtf8(name);
            if (m_recording.nodes[child].folder)
                folders.emplace_back(child, childPath);
            else
                disk.files.push_back({childPath, content[child], changed[child]});
        }
    }
    disk.folders.sort();
    std::sort(disk.files.begin(), disk.files.end(), [](const Disk::File &a, const Disk::File &b) { return a.path < b.path; });
    return disk;
}

QString CrashStates::describe(int point, const std::vector<int> &digits) const
{
    const Point &p = m_points[point];
    const std::vector<Event> &events = m_recording.events;
    QStringList lines;
    lines << (point == 0 ? u"crash before the first call"_s
                         : u"crash after call %1 of %2: %3"_s.arg(point).arg(events.size()).arg(events[point - 1].call));
    for (std::size_t i = 0; i < p.names.size(); ++i)
        lines << u"  call %1 %2: %3"_s.arg(p.names[i] + 1).arg(digits[i] ? u"kept"_s : u"lost"_s, events[p.names[i]].call);
    for (std::size_t f = 0; f < p.files.size(); ++f) {
        const FileCuts &file = p.files[f];
        const Cut &cut = file.cuts[digits[p.names.size() + f]];
        for (std::size_t j = 0; j < file.events.size(); ++j) {
            // A cut at 0 falls through to "lost", and calls are printed counting from 1.
            const Event &e = events[file.events[j]];
            QString fate = cut.index < 0 || int(j) < cut.index ? u"kept"_s : u"lost"_s;
            if (int(j) == cut.index && cut.kept > 0)
                fate = u"cut after %1 of %2 bytes"_s.arg(cut.kept).arg(e.bytes.size());
            lines << u"  call %1 %2: %3"_s.arg(file.events[j] + 1).arg(fate, e.call);
        }
    }
    return lines.join(u'\n');
}

} // namespace crash
