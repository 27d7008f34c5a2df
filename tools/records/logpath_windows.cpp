// The rules by which our programs reach the files they write and read, on Windows: a link
// (a symbolic link or a junction) is never followed to a file, and only a regular file is
// read or written. Windows keeps the folders' owners to itself: what it lets one open is
// one's own.

#include "logpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

// Why path may not be a file of ours, or nothing where it may.
QString refusalOf(const QFileInfo &file)
{
    if (file.isSymLink() || file.isJunction())
        return QStringLiteral("it is a link, and no file of ours is reached through one");
    if (file.exists() && !file.isFile())
        return QStringLiteral("it is not a regular file");
    return {};
}

} // namespace

Expected<int, QString> openLogFile(const QString &path)
{
    if (const QString refused = refusalOf(QFileInfo(path)); !refused.isEmpty())
        return Unexpected{refused};
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                 _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return Unexpected{QString::fromLocal8Bit(std::strerror(errno))};
    return fd;
}

Expected<QByteArray, QString> readInputFile(const QString &path, qint64 mostBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Unexpected{QStringLiteral("No such file or directory")};
    if (const QString refused = refusalOf(info); !refused.isEmpty())
        return Unexpected{refused};
    if (info.size() > mostBytes)
        return Unexpected{QStringLiteral("it is larger than %1 MiB").arg(mostBytes >> 20)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected{file.errorString()};
    return file.read(mostBytes + 1).left(mostBytes);
}

Expected<void, QString> mayWriteWholeFile(const QString &path)
{
    const QFileInfo info(path);
    if (const QString refused = refusalOf(info); !refused.isEmpty())
        return Unexpected{refused};
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return Unexpected{QStringLiteral("its folder %1 is not there").arg(info.absolutePath())};
    return {};
}

Expected<void, QString> writeWholeFile(const QString &path, const QByteArray &content)
{
    if (const auto may = mayWriteWholeFile(path); !may)
        return may;
    // Written beside it and put in its place once whole, so that a full disk leaves the old.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return Unexpected{file.errorString()};
    return {};
}
