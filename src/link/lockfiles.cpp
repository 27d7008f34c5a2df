/*
 * Reads, judges, writes and removes the lock files of serial lines, and asks /proc which process
 * has a device open. A lock file's content passes from readLockFile through lockFilePid to
 * inspectLockFile, which turns the process number into a state. createLockFile and
 * removeOwnLockFile are a pair: the first writes our process number, the second looks for it
 * before deleting. No state is kept between calls, so what decides between two programs is the
 * exclusive creation of the file, not an earlier look at it.
 */
#include "lockfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Lock files are a few bytes.
constexpr qint64 kMaxLockFileSize = 128;

bool processRuns(qint64 pid)
{
    // EPERM: it runs, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The first entry of a name wins together with its shared flag, so the order of the calls matters.
void addName(QList<LockName> &names, const LockName &name)
{
    for (const LockName &known : names) {
        if (known.name == name.name)
            return;
    }
    if (!name.name.isEmpty())
        names.append(name);
}

// A bare file name from outside /dev is marked shared, because other folders may hold a line of
// that name. /home/x/ttyS0 gives ttyS0 (shared) and _home_x_ttyS0; /dev/pts/3 gives 3 and pts_3;
// for /dev/ttyS0 both names are equal and one entry remains.
void addNamesOf(const QString &path, QList<LockName> &names)
{
    const bool inDev = path.startsWith(QLatin1String("/dev/"));
    addName(names, {QFileInfo(path).fileName(), !inDev});
    addName(names, {qtLockNameFor(path), false});
}

// The content of a lock file, or the reason it cannot be read.
std::optional<QByteArray> readLockFile(const QString &path, int *error)
{
    const QByteArray local = QFile::encodeName(path);
    // O_NOFOLLOW refuses a link in the file's place, and O_NONBLOCK keeps a FIFO there from
    // blocking the open.
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    // The extra byte tells a file of exactly 128 bytes from a longer one. A longer one comes back
    // as empty content, in which lockFilePid finds no process.
    char buffer[kMaxLockFileSize + 1];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    *error = errno;
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    // Anything much larger than a process number is no lock file.
    return n <= kMaxLockFileSize ? QByteArray(buffer, n) : QByteArray();
}

// Whether pid has the character device rdev open, not counting its descriptor skipFd.
std::optional<bool> hasOpen(qint64 pid, dev_t rdev, int skipFd)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // An unreadable folder means unknown, not that the device is closed.
    if (!fds.isReadable())
        return std::nullopt;
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.toInt() == skipFd)
            continue;
        struct stat open
        {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &open) == 0 &&
            S_ISCHR(open.st_mode) && open.st_rdev == rdev)
            return true;
    }
    return false;
}

} // namespace

QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readLine()).trimmed();
}

qint64 flockHolder(int fd)
{
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 31116 00:1a:3 0 EOF": the holder, then the file as
    // major:minor:inode of its file system, in hex but for the inode.
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file)
            return fields[4].toLongLong();
    }
    return 0;
}

// Returns 0 when the content names no usable process. Text is tried first, and whatever follows
// the digits is ignored: "  31116 minicom" gives 31116.
qint64 lockFilePid(const QByteArray &content)
{
    const QByteArray text = content.trimmed();
    qsizetype end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // Ten digits are enough for INT_MAX, 2147483647. A ten-digit 4000000000 still fits qint64 and
    // is then turned down by the range check instead of being cut to a wrong pid_t.
    if (end > 0 && end <= 10) {
        const qint64 pid = text.left(end).toLongLong();
        return pid > 0 && pid <= INT_MAX ? pid : 0;
    }
    // The old binary form: the process number as a native int.
    if (content.size() == qsizetype(sizeof(int))) {
        // The bytes are taken in the machine's own order: on a little-endian one, 8C 79 00 00 is
        // 0x798C, process 31116.
        int pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

LockFileOwner inspectLockFile(const QString &path)
{
    LockFileOwner owner;
    owner.path = path;
    int error = 0;
    const std::optional<QByteArray> content = readLockFile(path, &error);
    if (!content) {
        // A missing file is no failure: the owner goes back with the state it was created with.
        if (error == ENOENT)
            return owner;
        owner.state = LockFileOwner::State::Unreadable;
        owner.reason = QString::fromLocal8Bit(std::strerror(error));
        return owner;
    }
    owner.pid = lockFilePid(*content);
    if (owner.pid == 0) {
        // Such a file may be a lock that its owner has created but not yet filled, so it is not
        // called stale, which would let the caller delete it.
        owner.state = LockFileOwner::State::Unreadable;
        owner.reason = QStringLiteral("it names no process");
        return owner;
    }
    owner.state = processRuns(owner.pid) ? LockFileOwner::State::Live : LockFileOwner::State::Stale;
    if (owner.state == LockFileOwner::State::Live)
        owner.program = programOf(owner.pid);
    return owner;
}

// LineGuard leaves the lock of this name to Qt's serial port, so the result has to match the name
// Qt builds: /dev/pts/3 becomes pts_3.
QString qtLockNameFor(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    return name.replace(u'/', u'_');
}

QList<LockName> lockNamesFor(const QString &devicePath)
{
    QList<LockName> names;
    addNamesOf(devicePath, names);
    // Another program may have locked the line under the node's name. With /dev/modem linked to
    // /dev/ttyUSB0, both modem and ttyUSB0 are returned. The resolved path is empty when the
    // target does not exist.
    const QString resolved = QFileInfo(devicePath).canonicalFilePath();
    if (!resolved.isEmpty() && resolved != devicePath)
        addNamesOf(resolved, names);
    return names;
}

// nullopt means that the device could not be examined or the process's descriptors could not be
// listed.
std::optional<bool> processHasOpen(qint64 pid, const QString &devicePath)
{
    struct stat device
    {};
    if (::stat(QFile::encodeName(devicePath).constData(), &device) != 0)
        return std::nullopt;
    return hasOpen(pid, device.st_rdev, -1);
}

qint64 processHolding(const QString &devicePath, int ownFd)
{
    struct stat device
    {};
    if (::stat(QFile::encodeName(devicePath).constData(), &device) != 0)
        return 0;
    const qint64 self = ::getpid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // ownFd has a meaning in our own process alone; for the others -1 skips no descriptor. An
        // unknown answer is passed over like a no.
        if (isPid && hasOpen(pid, device.st_rdev, pid == self ? ownFd : -1) == true)
            return pid;
    }
    return 0;
}

bool createLockFile(const QString &path, QString *error)
{
    const QByteArray local = QFile::encodeName(path);
    // O_EXCL makes the creation itself the test: of two programs that try at once, one fails.
    const int fd =
        ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The mode is asked for before the umask: others must be able to read the process number.
    ::fchmod(fd, 0644);
    // Always eleven bytes for numbers of up to ten digits: 31116 gets five leading spaces and a
    // newline, which lockFilePid trims off again.
    const QByteArray content = QByteArray::number(qint64(::getpid())).rightJustified(10) + '\n';
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    // A partly written number could name the wrong process, so the file does not stay.
    if (!written) {
        ::unlink(local.constData());
        *error = QStringLiteral("cannot write it");
    }
    return written;
}

void removeOwnLockFile(const QString &path)
{
    int error = 0;
    const std::optional<QByteArray> content = readLockFile(path, &error);
    // The file may have been replaced since we wrote it; a lock that names another process must
    // stay.
    if (content && lockFilePid(*content) == ::getpid())
        ::unlink(QFile::encodeName(path).constData());
}
