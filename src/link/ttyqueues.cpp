#include "ttyqueues.h"

#include <poll.h>
#include <sys/ioctl.h>

std::optional<int> unsentBytes(int fd)
{
    int pending = 0;
    if (::ioctl(fd, TIOCOUTQ, &pending) != 0)
        return std::nullopt;
    return pending;
}

std::optional<int> unreadBytes(int fd)
{
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0)
        return std::nullopt;
    return queued;
}

bool lineHungUp(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
}
