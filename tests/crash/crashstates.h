#pragma once

// Every state that a crash may leave on the disk after a recorded life, under a conservative
// model of a POSIX file system. At crash point k (after the first k recorded calls returned):
//   - a file's data written before the start of an fsync or fdatasync that returned is on the
//     disk; so is each change of a folder's names made before the start of a returned fsync of
//     that folder;
//   - each later change of a folder's names may have reached the disk or not, independently of
//     the others (a rename within one folder as a whole: the old names or the new);
//   - a file's later writes reached the disk in order up to some byte: each write may be cut at
//     its start, after each line feed in it, after its first byte, in its middle, or before its
//     last byte, or all of them may have reached it.
// A file's sync never covers its name; a folder's sync never covers the data of its files.

#include "recorder.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace crash {

// What the test's folders hold in one crash state.
struct Disk
{
    struct File
    {
        QString path;        // below a folder's label: "state/sarvalon/….copy"
        QByteArray bytes;
        int changed = -1;    // the last call that changed it, for the order of modification times
    };
    std::vector<File> files;   // in path order
    QStringList folders;       // in path order, the labels themselves included

    const File *file(const QString &path) const;
};

class CrashStates
{
public:
    explicit CrashStates(Recording recording);

    const Recording &recording() const { return m_recording; }
    int points() const { return int(m_points.size()); }   // the calls, plus one before the first
    // One digit for each change not yet covered by a sync at the point: its radix, the number of
    // ways it may have reached the disk. The states at the point are all the digit combinations.
    const std::vector<int> &radices(int point) const { return m_points[point].radices; }
    double count(int point) const;
    double total() const;

    Disk disk(int point, const std::vector<int> &digits) const;
    // The crash point and which of its uncovered calls survived, one per line.
    QString describe(int point, const std::vector<int> &digits) const;

private:
    struct Cut
    {
        int index = -1;      // the write cut, among the file's uncovered ones; -1: all reached the disk
        qint64 kept = 0;     // bytes of it that did
    };
    struct FileCuts
    {
        int node = -1;
        std::vector<int> events;   // its uncovered data calls
        std::vector<Cut> cuts;
    };
    struct Point
    {
        std::vector<int> names;        // uncovered changes of names: each kept or lost
        std::vector<FileCuts> files;   // files with uncovered data
        std::vector<int> radices;
    };

    Point pointAt(int k) const;

    Recording m_recording;
    std::vector<Point> m_points;
};

} // namespace crash
