/*
 * Turns flow control settings into the modem line bits to clear and to set, and applies such bits
 * to an open device.
 */
#include "modemlines.h"

#include <cerrno>
#include <sys/ioctl.h>

ModemLineChange modemLinesFor(const TComFlowControl &flow)
{
    ModemLineChange change;
    if (flow.ControlDTR == TDTRFlowControl::dtrDisable)
        change.clear |= TIOCM_DTR;
    else
        change.set |= TIOCM_DTR; // raised for a handshake too: it says the port is ready
    // Other RTS settings put the line in neither mask, so this change leaves it alone.
    if (flow.ControlRTS == TRTSFlowControl::rtsDisable)
        change.clear |= TIOCM_RTS;
    else if (flow.ControlRTS == TRTSFlowControl::rtsEnable)
        change.set |= TIOCM_RTS;
    return change;
}

bool changeModemLines(int fd, int lines, bool on)
{
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}
