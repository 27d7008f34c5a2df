#include "runqueuewait.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

RunQueueWait::RunQueueWait(const char *path)
    : m_fd(::open(path, O_RDONLY | O_CLOEXEC))
{}

RunQueueWait::~RunQueueWait()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<qint64> RunQueueWait::totalNs() const
{
    if (m_fd < 0)
        return std::nullopt;
    // "time on the processor, time waiting for it, time slices", in one line.
    char text[96];
    const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    char *end = nullptr;
    std::strtoll(text, &end, 10);
    char *waitEnd = nullptr;
    const long long waited = std::strtoll(end, &waitEnd, 10);
    if (waitEnd == end)
        return std::nullopt;
    return qint64(waited);
}
