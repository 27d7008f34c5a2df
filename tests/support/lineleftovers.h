#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/ioctl.h>

// What a program that used a pseudo-terminal's port side may have left on it: exclusive mode,
// and its lock files and Qt's in the system's lock folder.

inline bool exclusiveModeOn(int portFd)
{
    int exclusive = 0;
    return ::ioctl(portFd, TIOCGEXCL, &exclusive) == 0 && exclusive;
}

inline QStringList lockFilesLeftFor(const QString &ptyPath)
{
    const QString number = QFileInfo(ptyPath).fileName(); // "3" of /dev/pts/3
    QStringList left;
    for (const QString &name : {number, QStringLiteral("pts_") + number}) {
        const QString file = QStringLiteral("/var/lock/LCK..") + name;
        if (QFileInfo::exists(file))
            left << file;
    }
    return left;
}
