#pragma once

// Records the file-system calls that this test program makes on the test's own folders, in the
// order they return, as changes of a small model of those folders: data written to a file, the
// names of a folder changed, a file or a folder synced. The calls are interposed in this program
// only (see recorder.cpp); calls on any other path or descriptor pass through untouched.
//
// The record is never held while a real call runs: each call is recorded once it has returned,
// so the calls of two threads appear in an order in which they could have happened. A sync is
// known by its start too: it covers only what was recorded before it began.

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace crash {

// One name of a folder set to a file or a folder, or removed.
struct Name
{
    QByteArray name;
    int node = -1;   // -1: the name goes
};

struct Event
{
    enum class Kind { Write, Truncate, Names, SyncFile, SyncFolder };
    Kind kind = Kind::Write;
    int node = -1;            // the file written or synced, or the folder whose names change
    qint64 offset = 0;        // Write: where the bytes go; Truncate: the new length
    QByteArray bytes;         // Write
    std::vector<Name> names;  // Names: changed together (a rename sets two at once)
    int covers = -1;          // SyncFile, SyncFolder: the events recorded before the sync began
    QString call;             // the call as made, with the paths below the test's folders
    std::chrono::steady_clock::time_point at;   // when it returned
};

// A file or a folder: what it held when recording started (nothing for one made since).
struct Node
{
    bool folder = false;
    QByteArray content;
    std::map<QByteArray, int> names;
    int born = -1;   // the event that made it; -1 for what existed at the start
};

struct Recording
{
    std::vector<Node> nodes;                 // as at the start, every one durable
    std::vector<Event> events;
    QList<std::pair<int, QString>> roots;    // the test's folders: node and label
};

// While a recording runs, the calls on the given folders are recorded.
void startRecording(const QList<std::pair<QString, QString>> &folders);   // path, label
Recording stopRecording();
int eventsSoFar();   // where a step of the test stands among the calls

// While set, fsync and fdatasync return at once: for folders that no crash will ever touch.
void skipSyncs(bool skip);

// A call on the test's folders, as the gate sees it: once before it is made, once when it has
// returned. Besides the recorded calls the gate sees flock, fstat and fstatat, where one thread's
// check and its use of a file may be split by another's call.
struct Call
{
    const char *name = "";   // "openat", "write", "fsync", "flock", "close", ...
    QString label;           // the path below a folder's label: "state/sarvalon/….copy.new"
    int node = -1;           // the file or folder it is made on, where the model knows it
    int fd = -1;             // the descriptor it is made on, if any
    int flags = 0;           // open's flags, flock's operation, renameat2's flags
    bool done = false;
    long result = 0;         // once done
};
// Called on the calling thread, without the record held, while recording: a test may pause the
// thread there, or slow the call. Calls the gate itself makes are recorded but not gated.
void setGate(std::function<void(const Call &)> gate);

} // namespace crash
