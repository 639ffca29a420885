#include "termlistfile.h"

#include "cp1251.h"
#include "recoverycopy.h"

#include <QDir>
#include <QSaveFile>

#include <cerrno>

namespace termlist {

using controls::Form1;
using controls::MsgButtons;
using controls::MsgIcon;

namespace {

// The whole file: each entry in Windows-1251 followed by CR LF. replaced counts the "?" put in.
QByteArray encodeEntries(const QStringList &entries, qsizetype &replaced)
{
    qsizetype most = 0;   // a surrogate pair takes one byte, not two
    for (const QString &entry : entries)
        most += entry.size() + 2;
    QByteArray bytes(most, Qt::Uninitialized);
    char *out = bytes.data();
    replaced = 0;
    for (const QString &entry : entries) {
        out = encodeCp1251(entry, out, replaced);
        *out++ = '\r';
        *out++ = '\n';
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

// Replaces the file with bytes, or leaves it as it was; the system's reason on failure, else empty.
QString replaceFile(const QString &name, const QByteArray &bytes)
{
    QSaveFile file(name);   // written beside the target, renamed over it by commit()
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    // A full disk first takes part of a write without an error; only the next write reports it.
    qint64 written = 0;
    int writeErrno = 0;
    while (written < bytes.size()) {
        errno = 0;
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            writeErrno = errno;   // QSaveFile itself only says "Unknown error" after a failed write
            break;
        }
        written += n;
    }
    if (written != bytes.size() && file.error() == QFileDevice::NoError)
        file.cancelWriting();   // never commit a short file
    if (!file.commit())
        return writeErrno != 0 ? qt_error_string(writeErrno) : file.errorString();
    return QString();
}

} // namespace

bool holdsSavedList(const Form1 &f)
{
    // The same bytes again: a save now would change nothing in the file.
    qsizetype replaced = 0;
    return f.savedBytes && *f.savedBytes == encodeEntries(f.Lst1.entries(), replaced);
}

bool saveTermList(Form1 &f)
{
    QString name = f.Cmdg.fileName();
    if (name.isEmpty()) {
        name = f.runtime.saveFileName({QStringLiteral("Сохранить список терминов"),
                                       {QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*)")},
                                       QStringLiteral("txt")});
        if (name.isEmpty())
            return false;   // Cancel: nothing is written
    }

    const QStringList entries = f.Lst1.entries();
    qsizetype replaced = 0;
    const QByteArray bytes = encodeEntries(entries, replaced);
    if (const QString reason = replaceFile(name, bytes); !reason.isEmpty()) {
        f.runtime.msgBox(QStringLiteral("Не удалось записать файл «%1».\n%2").arg(QDir::toNativeSeparators(name), reason),
                         MsgButtons::OkOnly, MsgIcon::Critical);
        return false;
    }

    f.Cmdg.setFileName(name);   // only a name that worked: a failed one is asked for again
    f.savedBytes = bytes;
    recoveryCopySaved(f);
    if (replaced > 0)
        f.runtime.msgBox(QStringLiteral("Некоторые символы нельзя записать в кодировке Windows-1251. "
                                        "Они заменены знаком «?»."),
                         MsgButtons::OkOnly, MsgIcon::Warning);
    return true;
}

void Cmd4_Click(Form1 &f)
{
    saveTermList(f);
}

void mnu_f3_Click(Form1 &f)
{
    saveTermList(f);
}

bool mayDiscardTermList(Form1 &f)
{
    if (f.Lst1.listCount() == 0 || holdsSavedList(f))
        return true;
    switch (f.runtime.msgBox(QStringLiteral("Сохранить список терминов перед выходом?"), MsgButtons::YesNoCancel,
                             MsgIcon::Question)) {
    case controls::MsgResult::Yes:
        return saveTermList(f);   // a cancelled or failed save keeps the program running
    case controls::MsgResult::No:
        return true;
    default:
        return false;
    }
}

} // namespace termlist
