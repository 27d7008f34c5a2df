#include "lineguard.h"

#include "folderlinks.h"
#include "holderwatch.h"
#include "lineholders.h"
#include "lockfiles.h"
#include "process/systemerror.h"
#include "serialnode.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

Unexpected<LineRefusal> refused(LineRefusal::Reason reason, const QString &detail)
{
    return Unexpected{LineRefusal{reason, detail}};
}

// Serial ports belong to a group (dialout on Debian); a user outside it may not open them.
// Joining the group helps only where its mode bits let its members in, and root's group is
// no group to join.
QString accessDeniedAdvice(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat st
    {};
    if (::stat(path.constData(), &st) != 0)
        return QStringLiteral("%1: permission denied.").arg(device);
    const group *owner = ::getgrgid(st.st_gid);
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!owner || st.st_gid == 0 || !groupMayUse) {
        return QStringLiteral("%1: permission denied. Its mode %2 lets no group of users in; "
                              "ask the administrator for access to the line.")
            .arg(device)
            .arg(st.st_mode & 07777, 4, 8, QChar(u'0'));
    }
    const QString group = QString::fromLocal8Bit(owner->gr_name);
    return QStringLiteral("%1: permission denied. The port belongs to the group '%2'; add yourself "
                          "to it with 'sudo adduser $USER %2', then log in again.")
        .arg(device, group);
}

QString heldExclusively(const QString &device, int ownFd)
{
    return QStringLiteral("%1 is held in exclusive mode by %2.")
        .arg(device, holderName(processHolding(device, ownFd)));
}

Unexpected<LineRefusal> refuseOpen(const QString &device, int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return refused(LineRefusal::Reason::NoDevice,
                       QStringLiteral("%1: %2").arg(device, systemText(error)));
    case EACCES:
    case EPERM:
        return refused(LineRefusal::Reason::Held, accessDeniedAdvice(device));
    case EBUSY:
        return refused(LineRefusal::Reason::Held, heldExclusively(device, -1));
    default:
        return refused(LineRefusal::Reason::Failed,
                       QStringLiteral("%1: %2").arg(device, systemText(error)));
    }
}

Unexpected<LineRefusal> refuseNode(const QString &device, const QString &why)
{
    return refused(LineRefusal::Reason::NoDevice, QStringLiteral("%1 %2.").arg(device, why));
}

Unexpected<LineRefusal> refuseLiveLock(const QString &device, const LockFileOwner &owner)
{
    return refused(LineRefusal::Reason::Held,
                   QStringLiteral("%1 is in use by %2 (pid %3), which holds the lock file %4.")
                       .arg(device, owner.program.isEmpty() ? QStringLiteral("another program")
                                                            : owner.program)
                       .arg(owner.pid)
                       .arg(owner.path));
}

// Looks at the node before anything opens it: opening the multiplexer alone makes a new
// terminal.
Expected<struct stat, LineRefusal> serialNodeAt(const QString &device,
                                                std::optional<dev_t> ownTerminal)
{
    struct stat node
    {};
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return refuseOpen(device, errno);
    if (const auto line = checkSerialLine(node, ownTerminal); !line)
        return refuseNode(device, line.error());
    // Every program has /dev/null open: a device no terminal driver serves is told apart here,
    // before the looks for holders, not by the open.
    if (servedByTerminalDriver(node.st_rdev) == false)
        return refuseNode(device, QStringLiteral("is no terminal line, so no serial line"));
    return node;
}

// The nodes an flock on the line may stand on: its own, and every other node of the same
// device in the folders where the line's names are looked for.
QList<NodeId> nodesOfDevice(const OpenDevice &device, const QStringList &folders)
{
    QList<NodeId> nodes = {{device.node, device.inode}};
    for (const QString &folder : folders) {
        for (const FolderNode &node : nodesIn(QFile::encodeName(folder))) {
            const NodeId id{node.device, node.inode};
            if (device.isOpenedBy(S_IFCHR, node.rdev, node.device) && !nodes.contains(id))
                nodes.append(id);
        }
    }
    return nodes;
}

} // namespace

Expected<std::unique_ptr<LineGuard>, LineRefusal> LineGuard::take(const QString &devicePath,
                                                                  const QString &lockDir,
                                                                  const QStringList &linkFolders,
                                                                  const QString &procRoot)
{
    std::unique_ptr<LineGuard> guard(new LineGuard);
    const std::optional<dev_t> ownTerminal = controllingTerminal();
    const auto node = serialNodeAt(devicePath, ownTerminal);
    if (!node)
        return Unexpected{node.error()};
    const std::optional<OpenDevice> device = OpenDevice::of(devicePath);
    if (!device || device->rdev != node->st_rdev)
        return refuseNode(devicePath, QStringLiteral("changed while it was opened"));
    // Every look that needs no descriptor of the line comes before our open: on a line whose
    // rate is set, each open raises DTR and RTS, a holder's line included, and many boards reset
    // on that edge. Only a holder that no look can see (another user's program that takes no
    // lock) is left for the open to find.
    // Who has the line open is looked at first. Programs of ours that race for a free line
    // then see each other's descriptors only once those have passed this look, and only those
    // that found the line free go on to the flock: the first of them to finish its look is one,
    // and exactly one of them wins it. A holder the look finds is named after the looks at the
    // locks, which say more of how it holds the line.
    // A program that lives for many presses looks at every process only when the kernel says
    // that something opened the line since the last look.
    const qint64 openHolder = procRoot == kProcRoot ? HolderWatch::instance().holderOf(*device)
                                                    : processHolding(*device, -1, procRoot);
    const QList<LockName> names = lockNamesFor(devicePath, linkFolders);
    const Look look{devicePath, *device, lockDir, procRoot, nodesOfDevice(*device, linkFolders)};
    if (auto free = guard->checkLocks(look, names); !free)
        return Unexpected{free.error()};
    // A program that only opens the line (cat, a script with pyserial's defaults, a terminal
    // program built without locking) takes no lock of any kind, and would read our answers
    // away: whatever has this very device open holds it.
    if (openHolder) {
        return refused(LineRefusal::Reason::Held,
                       QStringLiteral("%1 is in use by %2, which has it open.")
                           .arg(devicePath, holderName(openHolder)));
    }
    if (auto opened = guard->openLine(devicePath, *node, ownTerminal); !opened)
        return Unexpected{opened.error()};
    if (auto taken = guard->takeLine(devicePath); !taken)
        return Unexpected{taken.error()};
    if (auto written = guard->writeLockFiles(devicePath, names, lockDir); !written)
        return Unexpected{written.error()};
    guard->m_device = *device;
    guard->m_devicePath = devicePath;
    guard->m_procRoot = procRoot;
    return guard;
}

Expected<void, LineRefusal> LineGuard::confirmAlone(int ownOpens) const
{
    const qint64 holder = m_procRoot == kProcRoot
                              ? HolderWatch::instance().holderBesidesUs(m_device, ownOpens)
                              : processHolding(m_device, kEveryOwnDescriptor, m_procRoot);
    if (holder == 0)
        return {};
    return refused(LineRefusal::Reason::Held,
                   QStringLiteral("%1 is in use by %2, which opened it just now.")
                       .arg(m_devicePath, holderName(holder)));
}

Expected<void, LineRefusal> LineGuard::checkLocks(const Look &look, const QList<LockName> &names)
{
    // /proc/locks shows every user's flock (picocom, other Qt tools) without a descriptor.
    if (const qint64 holder = flockHolder(look.nodes)) {
        return refused(LineRefusal::Reason::Held,
                       QStringLiteral("%1 is in use by %2, which holds a lock on it.")
                           .arg(look.device, holderName(holder)));
    }
    if (auto free = checkLockFiles(look, names); !free)
        return free;
    QStringList known;
    for (const LockName &name : names)
        known.append(lockFilePath(look.lockDir, name.name));
    return checkOtherLockFiles(look, known);
}

// What only our own descriptor can show: a program that took the line between our looks and our
// open, or one whose exclusive mode lets root in.
Expected<void, LineRefusal> LineGuard::takeLine(const QString &devicePath)
{
    // The terminal's exclusive mode does not stop root, and other programs may not use lock
    // files: an flock on the device keeps two users off one line.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        return refused(LineRefusal::Reason::Held,
                       QStringLiteral("%1 is in use by %2, which holds a lock on it.")
                           .arg(devicePath, holderName(flockHolder(m_fd))));
    }
    int exclusive = 0;
    if (::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return refused(LineRefusal::Reason::Held, heldExclusively(devicePath, m_fd));
    return {};
}

LineGuard::~LineGuard()
{
    release();
}

Expected<void, LineRefusal> LineGuard::openLine(const QString &device, const struct stat &node,
                                                std::optional<dev_t> ownTerminal)
{
    m_fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return refuseOpen(device, errno);
    struct stat opened
    {};
    termios line{};
    const bool sameNode = ::fstat(m_fd, &opened) == 0 && opened.st_rdev == node.st_rdev &&
                          bool(checkSerialLine(opened, ownTerminal));
    const bool isTerminal = ::tcgetattr(m_fd, &line) == 0;
    if (sameNode && isTerminal)
        return {};
    release();
    return refuseNode(device, sameNode ? QStringLiteral("is no terminal line, so no serial line")
                                       : QStringLiteral("changed while it was opened"));
}

void LineGuard::release()
{
    for (const QString &file : std::as_const(m_ownLockFiles))
        removeOwnLockFile(file);
    m_ownLockFiles.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Expected<void, LineRefusal> LineGuard::checkLockFiles(const Look &look,
                                                      const QList<LockName> &names)
{
    const QString &device = look.device;
    for (const LockName &name : names) {
        const QString file = lockFilePath(look.lockDir, name.name);
        const LockFileOwner owner = inspectLockFile(file);
        // Another folder's line of the same name is none of ours, nor a lock we cannot read.
        if (name.shared &&
            (owner.state == LockFileOwner::State::Unreadable ||
             (owner.state == LockFileOwner::State::Live &&
              processHasOpen(owner.pid, look.node, look.procRoot) != OpenState::Open)))
            continue;
        switch (owner.state) {
        case LockFileOwner::State::Free:
            break;
        case LockFileOwner::State::Live:
            return refuseLiveLock(device, owner);
        case LockFileOwner::State::Unreadable:
            // A lock we cannot read may still be held: the line is left alone, and the
            // operator learns which file stands in the way.
            return refused(LineRefusal::Reason::Held,
                           QStringLiteral("%1 may be in use: the lock file %2 cannot be read (%3). "
                                          "Remove it if no program uses the line.")
                               .arg(device, file, owner.reason));
        case LockFileOwner::State::Stale:
            // A stale lock under another folder's name of the same line is in nobody's way.
            // The reason is taken at once: building the message allocates, which may set errno.
            const int unlinkError = ::unlink(QFile::encodeName(file).constData()) == 0 ? 0 : errno;
            if (unlinkError != 0 && unlinkError != ENOENT && !name.shared) {
                return refused(LineRefusal::Reason::Held,
                               QStringLiteral("%1 is free, but the stale lock file %2 of pid %3, "
                                              "which no longer runs, cannot be removed (%4). "
                                              "Remove it, or ask the administrator to.")
                                   .arg(device, file)
                                   .arg(owner.pid)
                                   .arg(systemText(unlinkError)));
            }
            break;
        }
    }
    return {};
}

// A program that opened the line under a name of its own (a link in another folder) locks that
// name: its lock counts when the program has this very device open. A program whose
// descriptors we may not see cannot be matched this way; its lock names another line as far as
// we can tell, and the flock and exclusive mode still stand between us.
Expected<void, LineRefusal> LineGuard::checkOtherLockFiles(const Look &look,
                                                           const QStringList &known)
{
    for (const QString &file : lockFilesIn(look.lockDir)) {
        if (known.contains(file))
            continue;
        const LockFileOwner owner = inspectLockFile(file);
        // The lock of a program that serves this virtual port and holds another line, as a
        // tap does, is that other line's.
        if (owner.state == LockFileOwner::State::Live &&
            processHasOpen(owner.pid, look.node, look.procRoot) == OpenState::Open &&
            !playsFarEndOf(owner.pid, look.node, look.procRoot))
            return refuseLiveLock(look.device, owner);
    }
    return {};
}

Expected<void, LineRefusal> LineGuard::writeLockFiles(const QString &device,
                                                      const QList<LockName> &names,
                                                      const QString &lockDir)
{
    const QString qtName = qtLockNameFor(device);
    for (const LockName &name : names) {
        // Qt's serial port writes and removes that one itself. A shared name would keep
        // minicom off every other folder's line of that name.
        if (name.name == qtName || name.shared)
            continue;
        const QString file = lockFilePath(lockDir, name.name);
        if (createLockFile(file)) {
            m_ownLockFiles.append(file);
        } else if (QFile::exists(file)) {
            // Someone took the line between our look and our write.
            return refused(LineRefusal::Reason::Held,
                           QStringLiteral("%1 was locked by another program just now (%2).")
                               .arg(device, file));
        }
        // A lock folder we may not write to leaves only the flock and Qt's own lock file.
    }
    return {};
}
