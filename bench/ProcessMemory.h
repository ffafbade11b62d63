// Memory figures of the benchmark's own process.
#pragma once

#include <QByteArray>
#include <QFile>

namespace bench {

// A memory figure of this process from /proc/self/status ("VmRSS", "VmHWM"), in KiB; -1 when unreadable.
inline qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Peak resident memory of this process, in KiB.
inline qint64 peakRssKiB() { return statusKiB("VmHWM"); }
// Resident memory of this process now, in KiB.
inline qint64 currentRssKiB() { return statusKiB("VmRSS"); }

} // namespace bench
