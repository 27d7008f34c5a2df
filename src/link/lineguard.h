#pragma once

#include "lockfiles.h"

#include <QString>
#include <QStringList>

// Keeps this program and the other serial programs of a test bench off each other's line.
// It is taken before anything touches the device, and held until the port closes:
// - our own descriptor with an flock on it (picocom and other Qt tools use flock);
// - a line another program holds in exclusive mode is refused, not taken over;
// - UUCP lock files (minicom, cu) are honoured, and ours are written for the names of the line
//   in /dev that Qt's own lock file does not cover.
// Nothing in here changes the line's settings or modem lines, so a refusal leaves the holder
// exactly as it was.
class LineGuard
{
public:
    // Throws EComPort "Unable to open com port" with code 2 (no device), 5 (held, or not ours
    // to open) or 31.
    LineGuard(const QString &devicePath, const QString &lockDir);
    ~LineGuard();
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    int fd() const { return m_fd; }
    // Stale lock files found on the way, for the detail of a later failure.
    QString staleNote() const { return m_staleNote; }

private:
    void release();
    void checkLockFiles(const QString &device, const QList<LockName> &names,
                        const QString &lockDir);
    void writeLockFiles(const QString &device, const QList<LockName> &names,
                        const QString &lockDir);

    int m_fd = -1;
    QStringList m_ownLockFiles;
    QString m_staleNote;
};
