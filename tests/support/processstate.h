#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

// Readings of a process from /proc: proc is "self" or a process number.

// Resident memory in KiB; -1 where it cannot be read.
inline long residentKiB(const QString &proc = QStringLiteral("self"))
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(proc));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// How many file descriptors are open, not counting the one this process uses to look.
inline int openDescriptorCount(const QString &proc = QStringLiteral("self"))
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(proc));
    const int listed = int(fds.entryList(QDir::System | QDir::NoDotAndDotDot).size());
    return proc == QLatin1String("self") ? listed - 1 : listed;
}
