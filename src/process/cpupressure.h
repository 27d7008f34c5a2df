#pragma once

#include "smallfile.h"

#include <QtGlobal>

#include <optional>

// How long any task of the machine has waited for a processor, from Linux's pressure stall
// information: the "some" total of /proc/pressure/cpu, in microseconds since boot. A program
// that times another on the same machine (a simulated device beside the tester) learns how
// much of a late answer the machine's load could have made.
class CpuPressure
{
public:
    static constexpr const char *kPath = "/proc/pressure/cpu";

    // A test hands a file of the same form.
    explicit CpuPressure(const char *path = kPath);

    // Microseconds in all; empty where the kernel keeps no such figure (no PSI, or a
    // container that hides it).
    std::optional<qint64> someTotalUs() const;

private:
    KeptOpenFile m_file;
};
