#include "lockfiles.h"

#include "folderlinks.h"
#include "lineholders.h"
#include "process/folderentries.h"
#include "process/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Lock files are a few bytes.
constexpr qint64 kMaxLockFileSize = 128;

void addName(QList<LockName> &names, const LockName &name)
{
    for (const LockName &known : names) {
        if (known.name == name.name)
            return;
    }
    if (!name.name.isEmpty())
        names.append(name);
}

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
    const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    char buffer[kMaxLockFileSize + 1];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    *error = errno;
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    // Anything much larger than a process number is no lock file.
    return n <= kMaxLockFileSize ? QByteArray(buffer, n) : QByteArray();
}

} // namespace

qint64 lockFilePid(const QByteArray &content)
{
    const QByteArray text = content.trimmed();
    qsizetype end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end > 0 && end <= 10) {
        const qint64 pid = text.left(end).toLongLong();
        return pid > 0 && pid <= INT_MAX ? pid : 0;
    }
    // The old binary form: the process number as a native int.
    if (content.size() == qsizetype(sizeof(int))) {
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
        if (error == ENOENT)
            return owner;
        owner.state = LockFileOwner::State::Unreadable;
        owner.reason = systemText(error);
        return owner;
    }
    owner.pid = lockFilePid(*content);
    if (owner.pid == 0) {
        owner.state = LockFileOwner::State::Unreadable;
        owner.reason = QStringLiteral("it names no process");
        return owner;
    }
    owner.state = processRuns(owner.pid) ? LockFileOwner::State::Live : LockFileOwner::State::Stale;
    if (owner.state == LockFileOwner::State::Live)
        owner.program = programOf(owner.pid);
    return owner;
}

QString qtLockNameFor(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    return name.replace(u'/', u'_');
}

const QStringList &deviceLinkFolders()
{
    static const QStringList folders = {QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id"),
                                        QStringLiteral("/dev/serial/by-path")};
    return folders;
}

QList<LockName> lockNamesFor(const QString &devicePath, const QStringList &linkFolders)
{
    QList<LockName> names;
    addNamesOf(devicePath, names);
    char device[PATH_MAX];
    const QString resolved = ::realpath(QFile::encodeName(devicePath).constData(), device)
                                 ? QFile::decodeName(device)
                                 : QString();
    if (!resolved.isEmpty() && resolved != devicePath)
        addNamesOf(resolved, names);
    if (resolved.isEmpty())
        return names;
    // A program given /dev/serial/by-id/usb-x locks that name, whichever name we were given.
    // Every open looks: a folder is listed again only once it has changed, and each of its
    // links is resolved afresh.
    // A node of the same device made with mknod (/dev/ttyS0copy) is locked under its name.
    const QByteArray wanted = QFile::encodeName(resolved);
    const std::optional<OpenDevice> line = OpenDevice::of(resolved);
    for (const QString &folder : linkFolders) {
        const QByteArray dirPath = QFile::encodeName(folder);
        for (const FolderLink &link : linksIn(dirPath)) {
            const QByteArray path = dirPath + '/' + link.name;
            char real[PATH_MAX];
            if (::realpath(path.constData(), real) && wanted == real)
                addName(names, {QFile::decodeName(link.name), false});
        }
        for (const FolderNode &node : nodesIn(dirPath)) {
            if (line && line->isOpenedBy(S_IFCHR, node.rdev, node.device))
                addName(names, {QFile::decodeName(node.name), false});
        }
    }
    return names;
}

namespace {

const QString kLockPrefix = QStringLiteral("LCK..");

} // namespace

QString lockFilePath(const QString &lockDir, const QString &name)
{
    return QDir(lockDir).filePath(kLockPrefix + name);
}

QStringList lockFilesIn(const QString &lockDir)
{
    // Every open lists the lock folder, so it is read as the directory lists itself, without a
    // stat and a wildcard match of each entry.
    const QByteArray prefix = QFile::encodeName(kLockPrefix);
    const QDir dir(lockDir);
    QStringList files;
    for (const FolderEntry &entry : folderEntries(QFile::encodeName(lockDir))) {
        if (!entry.isFolder && entry.name.startsWith(prefix))
            files.append(dir.filePath(QFile::decodeName(entry.name)));
    }
    files.sort();
    return files;
}

Expected<void, QString> createLockFile(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd =
        ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Unexpected{systemText(errno)};
    // The mode is asked for before the umask: others must be able to read the process number.
    ::fchmod(fd, 0644);
    const QByteArray content = QByteArray::number(qint64(::getpid())).rightJustified(10) + '\n';
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    if (!written) {
        ::unlink(local.constData());
        return Unexpected{QStringLiteral("cannot write it")};
    }
    return {};
}

void removeOwnLockFile(const QString &path)
{
    int error = 0;
    const std::optional<QByteArray> content = readLockFile(path, &error);
    if (content && lockFilePid(*content) == ::getpid())
        ::unlink(QFile::encodeName(path).constData());
}
