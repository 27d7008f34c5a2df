#pragma once

#include "lineholders.h"
#include "linerefusal.h"
#include "lockfiles.h"
#include "process/expected.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/stat.h>

// Keeps this program and the other serial programs of a test bench off each other's line.
// It is taken before anything touches the device, and held until the port closes:
// - only a serial line is opened at all (not a terminal, not the pseudo-terminal multiplexer);
// - our own descriptor with an flock on it (picocom and other Qt tools use flock);
// - a line another program holds in exclusive mode is refused, not taken over;
// - UUCP lock files (minicom, cu) are honoured under every name the line goes by, and ours are
//   written for the names of the line in /dev that Qt's own lock file does not cover;
// - a line any program has open is refused, whatever it opened it by.
// Nothing in here changes the line's settings or modem lines, and a holder that any look can
// find is refused before the line is opened at all (an open raises DTR and RTS on a line whose
// rate is set), so a refusal leaves the holder exactly as it was.
class LineGuard
{
public:
    // The guard, holding the line; or why it may not be had: no device or no serial line
    // (NoDevice), held or not ours to open (Held), or another failure.
    // The processes are looked at in procRoot, as /proc lays them out.
    static Expected<std::unique_ptr<LineGuard>, LineRefusal>
    take(const QString &devicePath, const QString &lockDir,
         const QStringList &linkFolders = deviceLinkFolders(), const QString &procRoot = kProcRoot);
    ~LineGuard();
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    int fd() const { return m_fd; }
    // The look at who has the line open, made again once the port's own open is done, before
    // anything is sent: a program that opened the line between the first look and ours is
    // refused. ownOpens: how many times this process opened the node since take() (the
    // guard's own descriptor among them), which a program that lives for many presses counts
    // on instead of looking at every process again.
    Expected<void, LineRefusal> confirmAlone(int ownOpens) const;

private:
    LineGuard() = default;

    Expected<void, LineRefusal> openLine(const QString &device, const struct stat &node,
                                         std::optional<dev_t> ownTerminal);
    // Where the line is, and where its holders are looked for, for the looks of one open.
    struct Look
    {
        QString device;
        OpenDevice node;
        QString lockDir;
        QString procRoot;
        QList<NodeId> nodes; // every node of the device an flock may stand on
    };

    // The looks that need no descriptor of the line: flocks, and lock files under every name.
    Expected<void, LineRefusal> checkLocks(const Look &look, const QList<LockName> &names);
    // The flock taken on our descriptor, and the exclusive mode only it can read.
    Expected<void, LineRefusal> takeLine(const QString &devicePath);
    Expected<void, LineRefusal> checkLockFiles(const Look &look, const QList<LockName> &names);
    Expected<void, LineRefusal> checkOtherLockFiles(const Look &look, const QStringList &known);
    Expected<void, LineRefusal> writeLockFiles(const QString &device, const QList<LockName> &names,
                                               const QString &lockDir);
    void release();

    int m_fd = -1;
    QStringList m_ownLockFiles;
    OpenDevice m_device;
    QString m_devicePath;
    QString m_procRoot;
};
