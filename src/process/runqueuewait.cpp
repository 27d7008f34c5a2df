#include "runqueuewait.h"

#include <cstdlib>

RunQueueWait::RunQueueWait(const char *path)
    : m_file(path)
{}

std::optional<qint64> RunQueueWait::totalNs() const
{
    // "time on the processor, time waiting for it, time slices", in one line.
    const std::optional<QByteArray> text = m_file.read();
    if (!text)
        return std::nullopt;
    char *end = nullptr;
    std::strtoll(text->constData(), &end, 10);
    char *waitEnd = nullptr;
    const long long waited = std::strtoll(end, &waitEnd, 10);
    if (waitEnd == end)
        return std::nullopt;
    return qint64(waited);
}
