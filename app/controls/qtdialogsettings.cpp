#include "qtdialogsettings.h"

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

} // namespace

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
    if (m_writing.joinable())
        m_writing.join();
    m_writing = std::thread([copy = m_copy + kFile, user = m_user] {
        QSettings from(copy, QSettings::IniFormat);
        QSettings to(user, QSettings::IniFormat);
        copyGroup(from, to);
        to.sync();
    });
}

} // namespace controls
