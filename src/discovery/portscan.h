#pragma once

#include "portnames.h"

#include <optional>

// Looks for serial devices: hardware ones from sysClassTty (as /sys/class/tty lays them out)
// whose node exists in devDir, virtual ones as links named tty* in devDir and then in userPorts
// that point to a pseudo-terminal this user may open. Opens nothing.
// The latency timer of the adapter behind devicePath (a node or a link to one), in ms, from
// sysClassTty: an FTDI chip holds what it received this long before it hands it over. None for
// a line that has none.
std::optional<int> latencyTimerOf(const QString &devicePath,
                                  const QString &sysClassTty = QStringLiteral("/sys/class/tty"));

QList<PortCandidate> scanPorts(const QString &sysClassTty, const QString &devDir,
                               const QString &userPorts = {});
