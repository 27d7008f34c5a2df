#include "cpupressure.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CpuPressure::CpuPressure(const char *path)
    : m_fd(::open(path, O_RDONLY | O_CLOEXEC))
{}

CpuPressure::~CpuPressure()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<qint64> CpuPressure::someTotalUs() const
{
    if (m_fd < 0)
        return std::nullopt;
    // "some avg10=0.00 avg60=0.00 avg300=0.00 total=1234567", then the "full" line.
    char text[256];
    const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    if (std::strncmp(text, "some ", 5) != 0)
        return std::nullopt;
    const char *total = std::strstr(text, "total=");
    const char *lineEnd = std::strchr(text, '\n');
    if (!total || (lineEnd && total > lineEnd))
        return std::nullopt;
    char *end = nullptr;
    const long long us = std::strtoll(total + 6, &end, 10);
    if (end == total + 6)
        return std::nullopt;
    return qint64(us);
}
