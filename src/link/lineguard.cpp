#include "lineguard.h"

#include "ecomport.h"
#include "lockfiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kOpenFailed = QStringLiteral("Unable to open com port");

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Serial ports belong to a group (dialout on Debian); a user outside it may not open them.
QString accessDeniedAdvice(const QString &device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat st
    {};
    const group *owner = ::stat(path.constData(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
    const QString group =
        owner ? QString::fromLocal8Bit(owner->gr_name) : QStringLiteral("dialout");
    return QStringLiteral("%1: permission denied. The port belongs to the group '%2'; add yourself "
                          "to it with 'sudo adduser $USER %2', then log in again.")
        .arg(device, group);
}

// "picocom (pid 31116)" for a holder we may see, else "another program".
QString holderName(qint64 pid)
{
    const QString program = pid > 0 ? programOf(pid) : QString();
    return program.isEmpty() ? QStringLiteral("another program")
                             : QStringLiteral("%1 (pid %2)").arg(program).arg(pid);
}

QString heldExclusively(const QString &device, int ownFd)
{
    return QStringLiteral("%1 is held in exclusive mode by %2.")
        .arg(device, holderName(processHolding(device, ownFd)));
}

[[noreturn]] void refuseOpen(const QString &device, int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        throw EComPort(kOpenFailed, EComPort::FileNotFound,
                       QStringLiteral("%1: %2").arg(device, systemText(error)));
    case EACCES:
    case EPERM:
        throw EComPort(kOpenFailed, EComPort::AccessDenied, accessDeniedAdvice(device));
    case EBUSY:
        throw EComPort(kOpenFailed, EComPort::AccessDenied, heldExclusively(device, -1));
    default:
        throw EComPort(kOpenFailed, EComPort::GeneralFailure,
                       QStringLiteral("%1: %2").arg(device, systemText(error)));
    }
}

} // namespace

LineGuard::LineGuard(const QString &devicePath, const QString &lockDir)
{
    const QByteArray path = QFile::encodeName(devicePath);
    m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        refuseOpen(devicePath, errno);
    try {
        // The terminal's exclusive mode does not stop root, and other programs may not use
        // lock files: an flock on the device keeps two users off one line.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            throw EComPort(kOpenFailed, EComPort::AccessDenied,
                           QStringLiteral("%1 is in use by %2, which holds a lock on it.")
                               .arg(devicePath, holderName(flockHolder(m_fd))));
        }
        int exclusive = 0;
        if (::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
            throw EComPort(kOpenFailed, EComPort::AccessDenied, heldExclusively(devicePath, m_fd));
        const QList<LockName> names = lockNamesFor(devicePath);
        checkLockFiles(devicePath, names, lockDir);
        writeLockFiles(devicePath, names, lockDir);
    } catch (...) {
        release();
        throw;
    }
}

LineGuard::~LineGuard()
{
    release();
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

void LineGuard::checkLockFiles(const QString &device, const QList<LockName> &names,
                               const QString &lockDir)
{
    for (const LockName &name : names) {
        const QString file = QDir(lockDir).filePath(QStringLiteral("LCK..") + name.name);
        LockFileOwner owner = inspectLockFile(file);
        // Another folder's line of the same name is none of ours, nor a lock we cannot read.
        if (name.shared && (owner.state == LockFileOwner::State::Unreadable ||
                            (owner.state == LockFileOwner::State::Live &&
                             processHasOpen(owner.pid, device) != true)))
            continue;
        switch (owner.state) {
        case LockFileOwner::State::Free:
            break;
        case LockFileOwner::State::Live:
            throw EComPort(
                kOpenFailed, EComPort::AccessDenied,
                QStringLiteral("%1 is in use by %2 (pid %3), which holds the lock file %4.")
                    .arg(device, owner.program.isEmpty() ? QStringLiteral("another program")
                                                         : owner.program)
                    .arg(owner.pid)
                    .arg(file));
        case LockFileOwner::State::Unreadable:
            // A lock we cannot read may still be held: the line is left alone, and the
            // operator learns which file stands in the way.
            throw EComPort(kOpenFailed, EComPort::AccessDenied,
                           QStringLiteral("%1 may be in use: the lock file %2 cannot be read (%3). "
                                          "Remove it if no program uses the line.")
                               .arg(device, file, owner.reason));
        case LockFileOwner::State::Stale:
            if (::unlink(QFile::encodeName(file).constData()) != 0) {
                m_staleNote += QStringLiteral(" The stale lock file %1 of pid %2, which no longer "
                                              "runs, could not be removed (%3).")
                                   .arg(file)
                                   .arg(owner.pid)
                                   .arg(systemText(errno));
            }
            break;
        }
    }
}

void LineGuard::writeLockFiles(const QString &device, const QList<LockName> &names,
                               const QString &lockDir)
{
    const QString qtName = qtLockNameFor(device);
    for (const LockName &name : names) {
        // Qt's serial port writes and removes that one itself. A shared name would keep
        // minicom off every other folder's line of that name.
        if (name.name == qtName || name.shared)
            continue;
        const QString file = QDir(lockDir).filePath(QStringLiteral("LCK..") + name.name);
        QString error;
        if (createLockFile(file, &error)) {
            m_ownLockFiles.append(file);
        } else if (QFile::exists(file)) {
            // Someone took the line between our look and our write.
            throw EComPort(kOpenFailed, EComPort::AccessDenied,
                           QStringLiteral("%1 was locked by another program just now (%2).")
                               .arg(device, file));
        }
        // A lock folder we may not write to leaves only the flock and Qt's own lock file.
    }
}
