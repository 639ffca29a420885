#pragma once

// Records the file-system calls that this test program makes on the test's own folders, in the
// order they return, as changes of a small model of those folders: data written to a file, the
// names of a folder changed, a file or a folder synced. The calls are interposed in this program
// only (see recorder.cpp); calls on any other path or descriptor pass through untouched.

#include <QByteArray>
#include <QList>
#include <QString>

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
    QString call;             // the call as made, with the paths below the test's folders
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

} // namespace crash
