#include "standardstreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens /dev/null in the place of fd when fd is closed; the lowest free descriptor is the one
// an open gets, and the lower ones are open by then.
bool reopenIfClosed(int fd)
{
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return false;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
    return true;
}

} // namespace

StandardStreams openClosedStandardStreams()
{
    // In order: each reopened one takes the lowest free descriptor, its own.
    reopenIfClosed(STDIN_FILENO);
    StandardStreams streams;
    streams.outputWasClosed = reopenIfClosed(STDOUT_FILENO);
    reopenIfClosed(STDERR_FILENO);
    return streams;
}
