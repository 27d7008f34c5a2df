/*
 * Asks the driver about a line through its descriptor and hands failures back as errno values.
 */
#include "ttyqueues.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

Expected<int, int> unsentBytes(int fd)
{
    int pending = 0;
    if (::ioctl(fd, TIOCOUTQ, &pending) != 0)
        return Unexpected{errno};
    return pending;
}

Expected<int, int> unreadBytes(int fd)
{
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0)
        return Unexpected{errno};
    return queued;
}

Expected<void, int> drainTransmitter(int fd)
{
    if (::tcdrain(fd) != 0 && errno != EINTR)
        return Unexpected{errno};
    return {};
}

bool lineHungUp(int fd)
{
    // The zero timeout makes this a look, not a wait; poll reports the three failure flags
    // unasked, and waiting input alone does not count.
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
}
