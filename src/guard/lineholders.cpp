#include "lineholders.h"

#include "process/smallfile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Pseudo-terminal ports are /dev/pts/N with majors from 136 on, 256 minors each.
constexpr unsigned kFirstPtyPortMajor = 136;
constexpr unsigned kPtyPortMajors = 8;

// Threads that share a look at every process, and the processes that make one worth starting.
constexpr size_t kMostScanThreads = 8;
constexpr size_t kProcessesPerScanThread = 100;

std::optional<int> ptyIndexOf(dev_t rdev)
{
    const unsigned majorNumber = major(rdev);
    if (majorNumber < kFirstPtyPortMajor || majorNumber >= kFirstPtyPortMajor + kPtyPortMajors)
        return std::nullopt;
    return int((majorNumber - kFirstPtyPortMajor) * 256 + minor(rdev));
}

bool isZombie(qint64 pid)
{
    const auto fields = procStatFields(QString::number(pid));
    return fields && !fields->isEmpty() && (fields->first() == "Z" || fields->first() == "X");
}

} // namespace

std::optional<OpenDevice> OpenDevice::of(const QString &devicePath)
{
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat st
    {};
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return std::nullopt;
    OpenDevice device{QByteArray(real)};
    std::free(real);
    if (::stat(device.realPath.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    device.rdev = st.st_rdev;
    device.node = st.st_dev;
    device.inode = st.st_ino;
    return device;
}

bool OpenDevice::isPseudoTerminal() const
{
    return ptyIndexOf(rdev).has_value();
}

bool OpenDevice::isOpenedBy(mode_t mode, dev_t rdevOfNode, dev_t nodeOfNode) const
{
    return S_ISCHR(mode) && rdevOfNode == rdev && (!isPseudoTerminal() || nodeOfNode == node);
}

namespace {

// Calls visit with the name of each entry of the folder open at dir until it returns false.
// getdents64 rather than readdir: the scan runs over every process on every open, and a
// folder of /proc is read whole in one call where it fits, with no fstat beside the open.
template <typename Visit> void forEachEntry(int dir, Visit visit)
{
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.' && !visit(entry->d_name))
                return;
        }
        // /proc fills the buffer for as long as it has entries: room left means none are.
        if (size_t(n) + 1024 < sizeof buffer)
            return;
    }
}

// Whether pid has the device open by any name, not counting its descriptor skipFd, or any of
// ours for kEveryOwnDescriptor.
OpenState hasOpen(int proc, qint64 pid, const OpenDevice &device, int skipFd)
{
    if (skipFd == kEveryOwnDescriptor && pid == ::getpid())
        return OpenState::NotOpen;
    char fdDir[32];
    std::snprintf(fdDir, sizeof fdDir, "%lld/fd", static_cast<long long>(pid));
    const int fds = ::openat(proc, fdDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0)
        return OpenState::Unseen;
    bool found = false;
    forEachEntry(fds, [&](const char *fd) {
        if (skipFd >= 0 && std::atoi(fd) == skipFd)
            return true;
        // What the descriptor has open, whatever its path says in that process's mount
        // namespace: one call a descriptor, as cheap for a socket or a pipe as for a file. The
        // file system is not asked afresh: a network or FUSE file whose server is gone answers
        // from what the kernel knows instead of holding the look up.
        struct statx open
        {};
        found = ::statx(fds, fd, AT_STATX_DONT_SYNC, STATX_TYPE, &open) == 0 &&
                device.isOpenedBy(open.stx_mode, makedev(open.stx_rdev_major, open.stx_rdev_minor),
                                  makedev(open.stx_dev_major, open.stx_dev_minor));
        return !found;
    });
    ::close(fds);
    return found ? OpenState::Open : OpenState::NotOpen;
}

// The folder of the processes, open for the calls relative to it.
struct ProcFolder
{
    int fd;
    explicit ProcFolder(const QString &root)
        : fd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {}
    ~ProcFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ProcFolder(const ProcFolder &) = delete;
    ProcFolder &operator=(const ProcFolder &) = delete;
};

// Whether pid holds the master side of pseudo-terminal ptyIndex: "tty-index:" in the fdinfo of
// a descriptor of the multiplexer says which terminal it is the master of.
bool holdsMasterOf(const QString &procRoot, qint64 pid, int ptyIndex)
{
    const QDir fds(QStringLiteral("%1/%2/fd").arg(procRoot).arg(pid));
    const QByteArray wanted = "tty-index:\t" + QByteArray::number(ptyIndex);
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target != QLatin1String("/dev/ptmx") && target != QLatin1String("/dev/pts/ptmx"))
            continue;
        QFile info(QStringLiteral("%1/%2/fdinfo/%3").arg(procRoot).arg(pid).arg(fd));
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
    if (pid <= 0 || pid == ::getpid())
        return false;
    // EPERM: it runs, under another user.
    const bool exists = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
    return exists && !isZombie(pid);
}

std::optional<QList<QByteArray>> procStatFields(const QString &process, const QString &procRoot)
{
    const std::optional<QByteArray> content =
        readSmallFile(QFile::encodeName(QStringLiteral("%1/%2/stat").arg(procRoot, process)));
    if (!content)
        return std::nullopt;
    QByteArray line = *content;
    // "4242 (minicom) S 1 ...": the name is in brackets and may hold spaces and brackets.
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    line = line.trimmed();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    return line.mid(close + 2).split(' ');
}

OpenState processHasOpen(qint64 pid, const OpenDevice &device, const QString &procRoot)
{
    const ProcFolder proc(procRoot);
    return proc.fd < 0 ? OpenState::Unseen : hasOpen(proc.fd, pid, device, -1);
}

OpenState processHasOpen(qint64 pid, const QString &devicePath)
{
    const std::optional<OpenDevice> device = OpenDevice::of(devicePath);
    return device ? processHasOpen(pid, *device) : OpenState::Unseen;
}

bool playsFarEndOf(qint64 pid, const OpenDevice &device, const QString &procRoot)
{
    const std::optional<int> ptyIndex = ptyIndexOf(device.rdev);
    return ptyIndex && holdsMasterOf(procRoot, pid, *ptyIndex);
}

qint64 processHolding(const OpenDevice &device, int ownFd, const QString &procRoot)
{
    const ProcFolder proc(procRoot);
    if (proc.fd < 0)
        return 0;
    std::vector<qint64> pids;
    forEachEntry(proc.fd, [&](const char *name) {
        char *end = nullptr;
        const qint64 pid = std::strtoll(name, &end, 10);
        if (pid > 0 && *end == '\0')
            pids.push_back(pid);
        return true;
    });

    // A look is nothing but system calls on /proc, which the kernel serves on every core at
    // once: on a desktop of 400 processes one thread takes over 10 ms, which a one-shot press
    // would wait before its telegram leaves.
    const std::optional<int> ptyIndex = ptyIndexOf(device.rdev);
    const qint64 self = ::getpid();
    std::atomic<size_t> next{0};
    std::atomic<qint64> holder{0};
    const auto look = [&] {
        constexpr size_t kBatch = 16;
        while (holder.load(std::memory_order_relaxed) == 0) {
            const size_t first = next.fetch_add(kBatch, std::memory_order_relaxed);
            if (first >= pids.size())
                return;
            for (size_t i = first; i < std::min(first + kBatch, pids.size()); ++i) {
                const qint64 pid = pids[i];
                if (hasOpen(proc.fd, pid, device, pid == self ? ownFd : -1) != OpenState::Open)
                    continue;
                if (ptyIndex && holdsMasterOf(procRoot, pid, *ptyIndex))
                    continue;
                qint64 none = 0;
                holder.compare_exchange_strong(none, pid);
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t helperCount =
        std::min<size_t>({std::thread::hardware_concurrency(), kMostScanThreads,
                          pids.size() / kProcessesPerScanThread});
    for (size_t i = 1; i < helperCount; ++i) {
        // A user at the limit of their processes gets no more threads: this one looks alone.
        try {
            helpers.emplace_back(look);
        } catch (const std::system_error &) {
            break;
        }
    }
    look();
    for (std::thread &helper : helpers)
        helper.join();
    return holder.load();
}

qint64 farEndOf(const QString &ptyPath, const QString &procRoot)
{
    const std::optional<OpenDevice> device = OpenDevice::of(ptyPath);
    const std::optional<int> ptyIndex = device ? ptyIndexOf(device->rdev) : std::nullopt;
    const ProcFolder proc(procRoot);
    if (!ptyIndex || proc.fd < 0)
        return 0;
    qint64 holder = 0;
    forEachEntry(proc.fd, [&](const char *name) {
        char *end = nullptr;
        const qint64 pid = std::strtoll(name, &end, 10);
        if (pid > 0 && *end == '\0' && holdsMasterOf(procRoot, pid, *ptyIndex))
            holder = pid;
        return holder == 0;
    });
    return holder;
}

qint64 processHolding(const QString &devicePath, int ownFd)
{
    const std::optional<OpenDevice> device = OpenDevice::of(devicePath);
    return device ? processHolding(*device, ownFd) : 0;
}

qint64 flockHolder(int fd)
{
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        return 0;
    return flockHolder(st);
}

qint64 flockHolder(const struct stat &st)
{
    return flockHolder(QList<NodeId>{{st.st_dev, st.st_ino}});
}

qint64 flockHolder(const QList<NodeId> &nodes, qint64 skip, const QString &locksPath)
{
    // "1: FLOCK  ADVISORY  WRITE 31116 00:1a:3 0 EOF": the holder, then the file as
    // major:minor:inode of its file system, in hex but for the inode.
    QList<QByteArray> files;
    for (const NodeId &node : nodes) {
        files.append(QByteArray::number(major(node.device), 16).rightJustified(2, '0') + ':' +
                     QByteArray::number(minor(node.device), 16).rightJustified(2, '0') + ':' +
                     QByteArray::number(quint64(node.inode)));
    }
    QFile locks(locksPath);
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && files.contains(fields[5]) &&
            fields[4].toLongLong() != skip)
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

QString holderName(qint64 pid)
{
    const QString program = pid > 0 ? programOf(pid) : QString();
    return program.isEmpty() ? QStringLiteral("another program")
                             : QStringLiteral("%1 (pid %2)").arg(program).arg(pid);
}
