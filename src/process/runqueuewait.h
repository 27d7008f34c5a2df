#pragma once

#include "smallfile.h"

#include <QtGlobal>

#include <optional>

// How long the calling thread has waited, runnable, for a processor since it began, from the
// kernel's scheduler statistics: the time a busy machine held it up. A program that was woken
// by a byte and had to wait its turn learns by how much it heard the byte late.
class RunQueueWait
{
public:
    // Where the statistics are, for a program that says it goes without them.
    static constexpr const char *kPath = "/proc/thread-self/schedstat";

    // The calling thread's statistics; a test hands a file of the same form.
    explicit RunQueueWait(const char *path = kPath);

    // Nanoseconds waited in all; empty where the kernel keeps no such statistics.
    std::optional<qint64> totalNs() const;

private:
    KeptOpenFile m_file;
};
