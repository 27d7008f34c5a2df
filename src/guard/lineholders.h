#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// Who has a serial line open, as /proc shows it. Only processes whose /proc/<pid>/fd this user
// may read can be seen: one's own, or every process for root.

// Whether pid names a process that still runs. A zombie has let go of everything it held, and
// so has this very process as far as another of its runs is concerned: both count as gone.
bool processRuns(qint64 pid);

// A device as the looks tell it apart, worked out once for all the looks of one open. A holder
// may have opened it by any name: a link, a node of its own made with mknod, a bind mount in a
// mount namespace of its own. What it opened is the device when its node's device number is
// the line's; a pseudo-terminal's number is its index within one instance of devpts, so there
// the node's own file system counts too (another container's /dev/pts/3 is another line).
struct OpenDevice
{
    QByteArray realPath; // the node's path with every link resolved
    dev_t rdev = 0;      // the device number
    dev_t node = 0;      // the file system the node is on
    ino_t inode = 0;

    // None for a path that names no character device.
    static std::optional<OpenDevice> of(const QString &devicePath);
    // Whether a node with this stat opens this very device.
    bool isOpenedBy(mode_t mode, dev_t rdevOfNode, dev_t nodeOfNode) const;
    bool isPseudoTerminal() const;
};

// A node on a file system, as /proc/locks names one.
struct NodeId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NodeId &) const = default;
};

// Where the processes are looked at: /proc, unless a caller says otherwise.
inline const QString kProcRoot = QStringLiteral("/proc");

// The fields of /proc/<process>/stat that follow the program's name, which may hold spaces:
// "S 1 4242 4242 34816 ..." (state, ppid, pgrp, session, tty_nr, ...). process is a number or
// "self"; none where the file cannot be read.
std::optional<QList<QByteArray>> procStatFields(const QString &process,
                                                const QString &procRoot = kProcRoot);

// Whether process pid has the device open, as far as we may look.
enum class OpenState { Open, NotOpen, Unseen };
OpenState processHasOpen(qint64 pid, const OpenDevice &device, const QString &procRoot = kProcRoot);
OpenState processHasOpen(qint64 pid, const QString &devicePath);

// Whether pid holds the other side of the pseudo-terminal device: it plays the device there,
// and its own descriptor of the line (one that keeps the line up) holds nothing.
bool playsFarEndOf(qint64 pid, const OpenDevice &device, const QString &procRoot = kProcRoot);

// For ownFd: every descriptor of this process is left out, as after our own open.
inline constexpr int kEveryOwnDescriptor = -2;

// A process we may look at that holds the device open, leaving out our own descriptor ownFd
// and the far end of a pseudo-terminal (the program that plays the device on it, such as the
// simulated device, holds the line's other side, not the line); 0 when none shows.
qint64 processHolding(const OpenDevice &device, int ownFd = -1,
                      const QString &procRoot = kProcRoot);
qint64 processHolding(const QString &devicePath, int ownFd = -1);

// The process that plays the far end of the pseudo-terminal at ptyPath, holding its master
// side, as far as we may look; 0 when none shows.
qint64 farEndOf(const QString &ptyPath, const QString &procRoot = kProcRoot);

// The process that holds an flock on the file open at fd, or on the node stat describes, from
// /proc/locks; 0 when none shows. /proc/locks lists every user's locks, so a holder of any user
// shows, and the node's own stat needs no descriptor of the line.
// Of the holders of several nodes, the first found; a holder of pid skip is none. The locks are
// read from locksPath, laid out as /proc/locks.
qint64 flockHolder(int fd);
qint64 flockHolder(const struct stat &node);
qint64 flockHolder(const QList<NodeId> &nodes, qint64 skip = 0,
                   const QString &locksPath = QStringLiteral("/proc/locks"));

// The name of the program running as pid, from /proc/<pid>/comm; empty where it cannot be read.
QString programOf(qint64 pid);

// "picocom (pid 31116)" for a holder we may see, else "another program".
QString holderName(qint64 pid);
