#pragma once

#include <QString>

// Why the guard keeps a program off a line. The port component makes of it the error the
// operator reads (the failing step, the Windows code); the detail says what was found.
struct LineRefusal
{
    enum class Reason {
        NoDevice, // nothing there, or nothing that is a serial line
        Held,     // another program has it, or we may not open it
        Failed,   // the system failed otherwise
    };

    Reason reason;
    QString detail;
};
