#pragma once

#include "process/expected.h"

#include <functional>

// What a serial line's driver holds: bytes written but not yet on the line, bytes received but
// not yet read, and whether the line has hung up. The error is the system's errno where the
// driver will not say.
Expected<int, int> unsentBytes(int fd); // TIOCOUTQ
Expected<int, int> unreadBytes(int fd); // FIONREAD
// Waits until the transmitter has sent the last bit of what the queue held (tcdrain): a
// UART's FIFO or a USB adapter's chip still holds bytes after the driver's queue is empty. A
// signal ends the wait early, as a stop must.
Expected<void, int> drainTransmitter(int fd);
// A hung-up terminal, or one whose device was unplugged, reports a hang-up or an error when
// polled; a live one never does.
bool lineHungUp(int fd);

// The queues as the port asks for them; a test can put a driver of its own in place.
struct TtyQueues
{
    std::function<Expected<int, int>(int fd)> unsent = unsentBytes;
    std::function<Expected<int, int>(int fd)> unread = unreadBytes;
    std::function<Expected<void, int>(int fd)> drain = drainTransmitter;
};
