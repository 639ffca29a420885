#include "qtdialogsettings.h"
#include "diskwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>


namespace controls {

namespace {

const QString kFile = QStringLiteral("/QtProject.conf");

// Every key of the file dialog's group from one settings file to another.
void copyGroup(QSettings &from, QSettings &to)
{
    from.beginGroup(QStringLiteral("FileDialog"));
    to.beginGroup(QStringLiteral("FileDialog"));
    for (const QString &key : from.childKeys())
        to.setValue(key, from.value(key));
    to.endGroup();
    from.endGroup();
}

// The write-backs under way, for the end of the program to wait for. Never destroyed.
DiskWork &writing()
{
    static auto *const work = new DiskWork;
    return *work;
}

} // namespace

bool DialogSettings::waitForWriting(std::chrono::steady_clock::time_point deadline)
{
    return writing().waitUntil(deadline);
}

DialogSettings::~DialogSettings()
{
    if (m_writing.joinable())
        m_writing.join();
    if (!m_copy.isEmpty())
        QDir(m_copy).removeRecursively();
}

void DialogSettings::beforeDialog()
{
    if (!m_copy.isEmpty())
        return;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return;
    const QString copy = runtime + QStringLiteral("/sarvalon-dialog-%1").arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(copy))
        return;
    m_user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + kFile;
    QFile::remove(copy + kFile);
    QFile::copy(m_user, copy + kFile);   // none yet: the dialog starts from nothing, as Qt's would
    m_copy = copy;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_copy);
}

void DialogSettings::afterDialog()
{
    if (m_copy.isEmpty())
        return;
    writing().begin();
    m_writing = std::thread([previous = std::move(m_writing), copy = m_copy + kFile, user = m_user]() mutable {
        if (previous.joinable())
            previous.join();   // the writes reach the user's file in the order of the dialogs
        {
            QSettings from(copy, QSettings::IniFormat);
            QSettings to(user, QSettings::IniFormat);
            copyGroup(from, to);
            to.sync();
        }
        writing().end();
    });
}

} // namespace controls
