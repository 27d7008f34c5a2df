/*
 * Reads short files with plain system calls, either through a descriptor kept for the object's
 * lifetime or by opening, reading to the end and closing in one call.
 */
#include "smallfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

KeptOpenFile::KeptOpenFile(const char *path)
    : m_fd(::open(path, O_RDONLY | O_CLOEXEC))
{}

KeptOpenFile::~KeptOpenFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QByteArray> KeptOpenFile::read() const
{
    if (m_fd < 0)
        return std::nullopt;
    char text[256];
    // pread at offset 0 leaves the file position alone, so each call starts afresh. An empty file
    // gives none here, whereas readSmallFile returns empty content.
    const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return std::nullopt;
    return QByteArray(text, n);
}

std::optional<QByteArray> readSmallFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    char chunk[4096];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        failed = n < 0;
        if (n <= 0)
            break;
        content.append(chunk, n);
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    return content;
}
