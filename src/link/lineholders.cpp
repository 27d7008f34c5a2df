/*
 * Answers who is using a serial line by reading what Linux publishes under /proc. A line is
 * matched by its device number rather than its path, so a link and the node it points to count as
 * the same line. processHolding walks the process folders and asks hasOpen about each, while
 * flockHolder starts from an open descriptor and looks its file up in the kernel's lock table.
 * Nothing is cached, so an answer describes the moment of the call.
 */
#include "lineholders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Pseudo-terminal ports are /dev/pts/N with majors from 136 on, 256 minors each.
constexpr unsigned kFirstPtyPortMajor = 136;
constexpr unsigned kPtyPortMajors = 8;

// The index runs on across the majors: major 137, minor 4 gives (137 - 136) * 256 + 4 = 260, the
// port /dev/pts/260. Majors outside 136 to 143 give nullopt.
std::optional<int> ptyIndexOf(dev_t rdev)
{
    const unsigned majorNumber = major(rdev);
    if (majorNumber < kFirstPtyPortMajor || majorNumber >= kFirstPtyPortMajor + kPtyPortMajors)
        return std::nullopt;
    return int((majorNumber - kFirstPtyPortMajor) * 256 + minor(rdev));
}

// An ended process still answers kill until its parent collects it, so its state letter has to be
// read as well.
bool isZombie(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "4242 (minicom) S 1 ...": the state follows the program name, which may hold spaces.
    const QByteArray line = stat.readLine();
    // The last ')' is the right one because the name may contain that character too; the state
    // follows after one space.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Whether pid has the character device rdev open, not counting its descriptor skipFd.
std::optional<bool> hasOpen(qint64 pid, dev_t rdev, int skipFd)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Unknown is kept apart from no: another user's process usually does not let us list its
    // descriptors.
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

// Whether pid holds the master side of pseudo-terminal ptyIndex: "tty-index:" in the fdinfo of
// a descriptor of the multiplexer says which terminal it is the master of.
bool holdsMasterOf(qint64 pid, int ptyIndex)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QByteArray wanted = "tty-index:\t" + QByteArray::number(ptyIndex);
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // A master's descriptor carries the multiplexer's device number, not the terminal's, so
        // the link target is compared and fdinfo supplies the index.
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target != QLatin1String("/dev/ptmx") && target != QLatin1String("/dev/pts/ptmx"))
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.trimmed() == wanted)
                return true;
        }
    }
    return false;
}

} // namespace

bool processRuns(qint64 pid)
{
    // Our own number counts as not running, so a number read from elsewhere that happens to equal
    // ours does not pass for another program.
    if (pid <= 0 || pid == ::getpid())
        return false;
    // EPERM: it runs, under another user.
    const bool exists = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
    return exists && !isZombie(pid);
}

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
    const std::optional<int> ptyIndex = ptyIndexOf(device.st_rdev);
    const qint64 self = ::getpid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // ownFd is a number in our own descriptor table, so it is left out for our process alone.
        // Comparing with true drops both no and unknown.
        if (!isPid || hasOpen(pid, device.st_rdev, pid == self ? ownFd : -1) != true)
            continue;
        // Whoever holds the master serves the far end of the virtual line; having the port side
        // open as well does not make it the user we look for.
        if (ptyIndex && holdsMasterOf(pid, *ptyIndex))
            continue;
        return pid;
    }
    return 0;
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
        // simplified() folds the padding, which puts the process in fields[4] and the file in
        // fields[5]. The row of a waiting lock has "->" in fields[1] and so does not match.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file)
            return fields[4].toLongLong();
    }
    return 0;
}

QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readLine()).trimmed();
}

// A pid of 0, which processHolding and flockHolder return when they find nobody, and a process
// that has ended meanwhile both read as "another program".
QString holderName(qint64 pid)
{
    const QString program = pid > 0 ? programOf(pid) : QString();
    return program.isEmpty() ? QStringLiteral("another program")
                             : QStringLiteral("%1 (pid %2)").arg(program).arg(pid);
}
