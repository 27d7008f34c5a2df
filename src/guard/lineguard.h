#pragma once

#include "linerefusal.h"
#include "lockfiles.h"
#include "process/expected.h"

#include <QString>
#include <QStringList>

#include <memory>

// Keeps this program and the other serial programs of a test bench off each other's line.
// It is taken before anything touches the device, and held until the port closes:
// - only a serial line is opened at all (not a terminal, not the pseudo-terminal multiplexer);
// - our own descriptor with an flock on it (picocom and other Qt tools use flock);
// - a line another program holds in exclusive mode is refused, not taken over;
// - UUCP lock files (minicom, cu) are honoured under every name the line goes by, and ours are
//   written for the names of the line in /dev that Qt's own lock file does not cover;
// - a line any program has open is refused, whatever it opened it by.
// Nothing in here changes the line's settings or modem lines, so a refusal leaves the holder
// exactly as it was.
class LineGuard
{
public:
    // The guard, holding the line; or why it may not be had: no device or no serial line
    // (NoDevice), held or not ours to open (Held), or another failure.
    static Expected<std::unique_ptr<LineGuard>, LineRefusal>
    take(const QString &devicePath, const QString &lockDir,
         const QStringList &linkFolders = deviceLinkFolders());
    ~LineGuard();
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    int fd() const { return m_fd; }

private:
    LineGuard() = default;

    Expected<void, LineRefusal> openLine(const QString &device);
    Expected<void, LineRefusal> checkHolders(const QString &device, const QList<LockName> &names,
                                             const QString &lockDir);
    Expected<void, LineRefusal> checkLockFiles(const QString &device, const QList<LockName> &names,
                                               const QString &lockDir);
    Expected<void, LineRefusal> checkOtherLockFiles(const QString &device, const QStringList &known,
                                                    const QString &lockDir);
    Expected<void, LineRefusal> writeLockFiles(const QString &device, const QList<LockName> &names,
                                               const QString &lockDir);
    void release();

    int m_fd = -1;
    QStringList m_ownLockFiles;
};
