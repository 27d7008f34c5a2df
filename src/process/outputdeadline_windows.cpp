#include "outputdeadline.h"

#include <algorithm>
#include <cerrno>
#include <io.h>

// A console or a pipe on Windows holds no write up past the reader the way a stopped terminal
// does on Linux: the deadline has nothing to interrupt, and a write is one plain write.
namespace OutputDeadline {

void install() {}

void startFromSignalHandler() {}

bool passed()
{
    return false;
}

qint64 abandonedBytes()
{
    return 0;
}

} // namespace OutputDeadline

OutputWrite writeOutput(int fd, const char *data, qsizetype size)
{
    OutputWrite result;
    while (result.written < size) {
        const qsizetype chunk = std::min<qsizetype>(size - result.written, 1 << 20);
        const int n = ::_write(fd, data + result.written, unsigned(chunk));
        if (n < 0) {
            result.error = errno;
            return result;
        }
        result.written += n;
    }
    return result;
}
