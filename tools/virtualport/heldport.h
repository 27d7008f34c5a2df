#pragma once

#include "commandline/failure.h"

#include <QString>

#include <memory>

class TComPort;

// A real serial port opened as protokoll-test opens its line, for a program that serves or
// watches it for a whole run: through the guard (locks, exclusive mode, a line another program
// holds refused with the error box's text), 8N1 without handshake, DTR and RTS as the tool
// sets them, at bitRate. Where it may not be had: the error box's report, an open failure.
Expected<std::unique_ptr<TComPort>, Failure> openHeldPort(const QString &device, int bitRate);
