#pragma once

#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

// This process's resident memory in KiB, from /proc; -1 where it cannot be read.
inline long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// How many file descriptors this process has open, not counting the one used to look.
inline int openDescriptorCount()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    return int(fds.entryList(QDir::System | QDir::NoDotAndDotDot).size()) - 1;
}
