#pragma once

#include "comsettings.h"

#include <functional>

// The modem lines (TIOCM_DTR, TIOCM_RTS) that opening a port clears and sets. A device that
// uses DTR for power, as a handshake or as its reset line notices which way they go.
struct ModemLineChange
{
    int clear = 0;
    int set = 0;

    bool operator==(const ModemLineChange &) const = default;
};

ModemLineChange modemLinesFor(const TComFlowControl &flow);

// Clears (on false) or sets (on true) lines of the device behind fd. A device without modem
// lines, such as a pseudo-terminal, refuses the call; that is no failure.
using ModemLineCall = std::function<bool(int fd, int lines, bool on)>;
bool changeModemLines(int fd, int lines, bool on);
