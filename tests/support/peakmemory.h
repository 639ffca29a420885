#pragma once

#include <QByteArrayView>
#include <QFile>

// The most memory the process has held since this object was made, beyond what it held then:
// the peak resident set, reset through /proc/self/clear_refs.
class PeakMemory
{
public:
    PeakMemory() : m_known(reset()), m_start(field("VmRSS:")) {}
    bool known() const { return m_known; }
    qint64 growth() const { return field("VmHWM:") - m_start; }

private:
    static bool reset()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }
    static qint64 field(QByteArrayView name)   // in bytes
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(name))
                return line.sliced(name.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return 0;
    }

    bool m_known;
    qint64 m_start;
};

