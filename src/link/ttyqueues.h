#pragma once

#include "process/expected.h"

#include <functional>

// What a serial line's driver holds: bytes written but not yet on the line, bytes received but
// not yet read, and whether the line has hung up. The error is the system's errno where the
// driver will not say.
Expected<int, int> unsentBytes(int fd); // TIOCOUTQ
Expected<int, int> unreadBytes(int fd); // FIONREAD
// A hung-up terminal, or one whose device was unplugged, reports a hang-up or an error when
// polled; a live one never does.
bool lineHungUp(int fd);

// The queues as the port asks for them; a test can put a driver of its own in place.
struct TtyQueues
{
    std::function<Expected<int, int>(int fd)> unsent = unsentBytes;
    std::function<Expected<int, int>(int fd)> unread = unreadBytes;
};
