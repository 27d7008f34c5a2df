#include "logpath.h"

#include "process/systemerror.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

class Folder
{
public:
    explicit Folder(const char *path)
        : m_fd(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC))
    {}
    ~Folder() { close(); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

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

int openLogFile(const QString &path, QString *error)
{
    const QByteArray bytes = QFile::encodeName(path);
    Folder folder(bytes.startsWith('/') ? "/" : ".");
    if (folder.fd() < 0) {
        *error = systemText(errno);
        return -1;
    }
    QList<QByteArray> parts = partsOf(bytes);
    if (parts.isEmpty() || bytes.endsWith('/')) {
        *error = systemText(EISDIR);
        return -1;
    }
    int links = 0;
    while (parts.size() > 1) {
        const QByteArray part = parts.takeFirst();
        struct stat st
        {};
        if (::fstatat(folder.fd(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = systemText(errno);
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat owner
            {};
            if (::fstat(folder.fd(), &owner) != 0 ||
                (st.st_uid != ::geteuid() && st.st_uid != owner.st_uid)) {
                *error = QStringLiteral("%1 on its way is a symbolic link of another user's in a "
                                        "folder that is not theirs, and the log is never written "
                                        "through one")
                             .arg(QFile::decodeName(part));
                return -1;
            }
            const QByteArray target = linkTarget(folder.fd(), part);
            if (target.isEmpty() || ++links > kMostLinks) {
                *error = systemText(target.isEmpty() ? errno : ELOOP);
                return -1;
            }
            if (target.startsWith('/'))
                folder.replace(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            parts = partsOf(target) + parts;
            continue;
        }
        folder.replace(
            ::openat(folder.fd(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd() < 0) {
            *error = systemText(errno);
            return -1;
        }
    }
    if (parts.isEmpty()) {
        *error = systemText(EISDIR);
        return -1;
    }
    const QByteArray name = parts.first();
    struct stat st
    {};
    const bool exists = ::fstatat(folder.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("it is a symbolic link, and the log is never written through one");
        return -1;
    }
    const QString notAFile = QStringLiteral("it is not a regular file (a FIFO, a device or a "
                                            "socket), and only a file is a log");
    if (exists && !S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? systemText(EISDIR) : notAFile;
        return -1;
    }
    const int fd = ::openat(
        folder.fd(), name.constData(),
        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno == ELOOP ? QStringLiteral("it is a symbolic link, and the log is never "
                                                 "written through one")
                                : systemText(errno);
        return -1;
    }
    // Something else may have taken the name between the look and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = notAFile;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
