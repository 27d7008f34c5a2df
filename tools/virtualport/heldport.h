#pragma once

#include <QString>

#include <memory>

class TComPort;

// A real serial port opened as protokoll-test opens its line, for a program that serves or
// watches it for a whole run: through the guard (locks, exclusive mode, a line another program
// holds refused with the error box's text), 8N1 without handshake, DTR and RTS as the tool
// sets them, at bitRate. Empty, with the box's text and its detail, where it may not be had.
std::unique_ptr<TComPort> openHeldPort(const QString &device, int bitRate, QString *error);
