#pragma once

#include "process/expected.h"

#include <QString>

#include <optional>
#include <sys/types.h>

struct stat;

// Which device nodes are serial lines. Only a line may be opened as a port: the terminal a
// program runs in, the console, a virtual console or the pseudo-terminal multiplexer take the
// telegram onto a screen or make a new terminal each time, and anything that is not a
// character device is no line at all. Pseudo-terminals are lines: virtual ports are made of
// them.

// Whether node is a serial line, and why not ("is a virtual console, not a serial line").
// controllingTerminal is the device number of the program's own terminal, where it has one.
Expected<void, QString> checkSerialLine(const struct stat &node,
                                        std::optional<dev_t> controllingTerminal);

// The device number of this process's controlling terminal, from /proc/self/stat.
std::optional<dev_t> controllingTerminal();

// Whether a terminal driver serves the device number, from the kernel's table of them in
// /proc/tty/drivers: known before the node is opened, which on a line raises DTR and RTS. None
// where the table cannot be read.
std::optional<bool> servedByTerminalDriver(dev_t device);
