#pragma once

#include "lockfiles.h"

#include <QString>
#include <QStringList>

// Keeps this program and the other serial programs of a test bench off each other's line.
// It is taken before anything touches the device, and held until the port closes:
// - only a serial line is opened at all (not a terminal, not the pseudo-terminal multiplexer);
// - our own descriptor with an flock on it (picocom and other Qt tools use flock);
// - a line another program holds in exclusive mode is refused, not taken over;
// - UUCP lock files (minicom, cu) are honoured under every name the line goes by, and ours are
//   written for the names of the line in /dev that Qt's own lock file does not cover.
// Nothing in here changes the line's settings or modem lines, so a refusal leaves the holder
// exactly as it was.
class LineGuard
{
public:
    // Throws EComPort "Unable to open com port" with code 2 (no device, or no serial line),
    // 5 (held, or not ours to open) or 31.
    LineGuard(const QString &devicePath, const QString &lockDir,
              const QStringList &linkFolders = deviceLinkFolders());
    ~LineGuard();
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    int fd() const { return m_fd; }

private:
    void openLine(const QString &device);
    void release();
    void checkLockFiles(const QString &device, const QList<LockName> &names,
                        const QString &lockDir);
    void checkOtherLockFiles(const QString &device, const QStringList &known,
                             const QString &lockDir);
    void writeLockFiles(const QString &device, const QList<LockName> &names,
                        const QString &lockDir);

    int m_fd = -1;
    QStringList m_ownLockFiles;
};
