#include "logpath.h"

#include "process/systemerror.h"

#include <QFile>
#include <QList>

#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

class OwnedFd
{
public:
    explicit OwnedFd(const char *path)
        : m_fd(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC))
    {}
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {}
    ~OwnedFd() { close(); }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;

    int fd() const { return m_fd; }
    void replace(int fd)
    {
        close();
        m_fd = fd;
    }

private:
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int m_fd;
};

QList<QByteArray> partsOf(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    }
    return parts;
}

QByteArray linkTarget(int folder, const QByteArray &name)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
    return n < 0 ? QByteArray() : target.left(n);
}

} // namespace

namespace {

const QString &notAFileText(const char *what)
{
    static const QString log = QStringLiteral("it is not a regular file (a FIFO, a device or a "
                                              "socket), and only a file is a log");
    static const QString input = QStringLiteral("it is not a regular file (a FIFO, a device or "
                                                "a socket), and only a file is read");
    static const QString whole = QStringLiteral("it is not a regular file (a FIFO, a device or "
                                                "a socket), and only a file is written");
    return qstrcmp(what, "log") == 0 ? log : qstrcmp(what, "whole") == 0 ? whole : input;
}

// Which links a walk follows.
enum class Trusted {
    // Ours, or the owner's of the folder they are in, as the kernel's protected_symlinks rule
    // has it: a link another user plants in a shared folder never takes a log elsewhere.
    OursOrTheFolderOwners,
    // Ours or root's only: a link in another user's own folder would let them choose what we
    // read, a file of ours that they may not read included.
    OursOrRoots,
};

bool followed(const struct stat &link, int folder, Trusted trusted)
{
    if (link.st_uid == ::geteuid())
        return true;
    if (trusted == Trusted::OursOrRoots)
        return link.st_uid == 0;
    struct stat owner
    {};
    return ::fstat(folder, &owner) == 0 && link.st_uid == owner.st_uid;
}

// Walks path a folder at a time to the folder of its last part, following only the links
// trusted. With followLast, the last part is walked the same way while it is a link. Returns
// the name left to open in folder, or the reason there is none.
Expected<QByteArray, QString> walk(const QByteArray &bytes, OwnedFd &folder, bool followLast,
                                   Trusted trusted, const char *what)
{
    if (folder.fd() < 0)
        return Unexpected{systemText(errno)};
    QList<QByteArray> parts = partsOf(bytes);
    if (parts.isEmpty() || bytes.endsWith('/'))
        return Unexpected{systemText(EISDIR)};
    int links = 0;
    while (!parts.isEmpty()) {
        const QByteArray part = parts.first();
        struct stat st
        {};
        const bool exists = ::fstatat(folder.fd(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (parts.size() == 1 && (!exists || !S_ISLNK(st.st_mode) || !followLast))
            return part;
        if (!exists)
            return Unexpected{systemText(errno)};
        parts.removeFirst();
        if (S_ISLNK(st.st_mode)) {
            if (!followed(st, folder.fd(), trusted)) {
                return Unexpected{
                    trusted == Trusted::OursOrRoots
                        ? QStringLiteral("%1 on its way is a symbolic link of another "
                                         "user's, and a %2 is never reached through one")
                              .arg(QFile::decodeName(part), QLatin1String(what))
                        : QStringLiteral("%1 on its way is a symbolic link of another "
                                         "user's in a folder that is not theirs, and a %2 "
                                         "is never reached through one")
                              .arg(QFile::decodeName(part), QLatin1String(what))};
            }
            const QByteArray target = linkTarget(folder.fd(), part);
            if (target.isEmpty() || ++links > kMostLinks)
                return Unexpected{systemText(target.isEmpty() ? errno : ELOOP)};
            if (target.startsWith('/'))
                folder.replace(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            parts = partsOf(target) + parts;
            if (parts.isEmpty())
                return Unexpected{systemText(EISDIR)};
            continue;
        }
        folder.replace(
            ::openat(folder.fd(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd() < 0)
            return Unexpected{systemText(errno)};
    }
    return Unexpected{systemText(EISDIR)};
}

// Only a regular file, looked at before it is opened and again after: the reason where the
// name holds something else.
std::optional<QString> refusalOfNoFile(int folder, const QByteArray &name, const char *what)
{
    struct stat st
    {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode))
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        return qstrcmp(what, "log") == 0
                   ? QStringLiteral("it is a symbolic link, and the log is never written through "
                                    "one")
                   : QStringLiteral("it is a symbolic link, and nothing is written through one");
    }
    return S_ISDIR(st.st_mode) ? systemText(EISDIR) : notAFileText(what);
}

// The name to open where the walk reached a regular file or none, else the reason.
Expected<QByteArray, QString> fileNameAt(const QByteArray &bytes, OwnedFd &folder, bool followLast,
                                         Trusted trusted, const char *what, const char *kind)
{
    auto name = walk(bytes, folder, followLast, trusted, what);
    if (!name)
        return name;
    if (const auto refusal = refusalOfNoFile(folder.fd(), *name, kind))
        return Unexpected{*refusal};
    return name;
}

} // namespace

Expected<int, QString> openLogFile(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    OwnedFd folder(bytes.startsWith('/') ? "/" : ".");
    const auto name =
        fileNameAt(bytes, folder, false, Trusted::OursOrTheFolderOwners, "log", "log");
    if (!name)
        return Unexpected{name.error()};
    const int fd = ::openat(
        folder.fd(), name->constData(),
        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Unexpected{errno == ELOOP ? QStringLiteral("it is a symbolic link, and the log is "
                                                          "never written through one")
                                         : systemText(errno)};
    }
    // Something else may have taken the name between the look and the open.
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Unexpected{notAFileText("log")};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Expected<QByteArray, QString> readInputFile(const QString &path, qint64 mostBytes)
{
    const QByteArray bytes = QFile::encodeName(path);
    OwnedFd folder(bytes.startsWith('/') ? "/" : ".");
    const auto name = fileNameAt(bytes, folder, true, Trusted::OursOrRoots, "file", "file");
    if (!name)
        return Unexpected{name.error()};
    // Without blocking: should a FIFO take the name after the look, the open does not wait
    // for a writer.
    const int fd = ::openat(folder.fd(), name->constData(),
                            O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Unexpected{systemText(errno)};
    const OwnedFd file(fd);
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Unexpected{notAFileText("file")};
    const QString tooLong = QStringLiteral("it is larger than %1 MiB, which no file of ours "
                                           "comes near")
                                .arg(mostBytes / (1024 * 1024));
    if (st.st_size > mostBytes)
        return Unexpected{tooLong};
    QByteArray content(qsizetype(st.st_size), '\0');
    qsizetype done = 0;
    // It may grow while it is read: what is there beyond the bound is not read.
    while (done < content.size()) {
        const ssize_t n = ::read(fd, content.data() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Unexpected{systemText(errno)};
        if (n == 0)
            break;
        done += n;
    }
    content.truncate(done);
    return content;
}

namespace {

// The folder and name a whole file goes to, once its way and the file there, if any, may be
// written: a regular file of our own, never a link.
Expected<QByteArray, QString> placeOfWholeFile(const QByteArray &bytes, OwnedFd &folder)
{
    const auto name =
        fileNameAt(bytes, folder, false, Trusted::OursOrTheFolderOwners, "file", "whole");
    if (!name)
        return name;
    struct stat st
    {};
    if (::fstatat(folder.fd(), name->constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_uid != ::geteuid())
        return Unexpected{QStringLiteral("it belongs to another user, and only a file of one's "
                                         "own is replaced")};
    if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Unexpected{systemText(errno)};
    return name;
}

} // namespace

Expected<void, QString> mayWriteWholeFile(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    OwnedFd folder(bytes.startsWith('/') ? "/" : ".");
    const auto place = placeOfWholeFile(bytes, folder);
    if (!place)
        return Unexpected{place.error()};
    return {};
}

Expected<void, QString> writeWholeFile(const QString &path, const QByteArray &content)
{
    const QByteArray bytes = QFile::encodeName(path);
    OwnedFd folder(bytes.startsWith('/') ? "/" : ".");
    const auto place = placeOfWholeFile(bytes, folder);
    if (!place)
        return Unexpected{place.error()};
    // Written beside it under a name of its own, and put in its place only once whole.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary =
            '.' + *place + '.' + QByteArray::number(::getpid()) + '.' + QByteArray::number(attempt);
        fd = ::openat(folder.fd(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return Unexpected{systemText(errno)};
    }
    if (fd < 0)
        return Unexpected{systemText(EEXIST)};
    const OwnedFd file(fd);
    qsizetype done = 0;
    int failure = 0;
    while (done < content.size() && failure == 0) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            failure = errno;
        else if (n == 0)
            failure = ENOSPC;
    }
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (failure == 0 &&
        ::renameat(folder.fd(), temporary.constData(), folder.fd(), place->constData()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlinkat(folder.fd(), temporary.constData(), 0);
        return Unexpected{systemText(failure)};
    }
    return {};
}
