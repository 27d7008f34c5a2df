#pragma once

#include "portnames.h"

// Looks for serial devices: hardware ones from sysClassTty (as /sys/class/tty lays them out)
// whose node exists in devDir, virtual ones as links named tty* in devDir and then in userPorts
// that point to a pseudo-terminal this user may open. Opens nothing.
QList<PortCandidate> scanPorts(const QString &sysClassTty, const QString &devDir,
                               const QString &userPorts = {});
