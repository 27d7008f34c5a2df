#pragma once

#include "commandline/exitstatus.h"
#include "exchange/errorreport.h"
#include "process/expected.h"

#include <QString>

#include <utility>

// Why a step of a command-line program could not be done: the status the program ends with,
// and what it prints after its name, the port's own error with its code where one failed.
// Option reading, the logs, the lines and the virtual port all return it, so that a program's
// main only prints it and ends.
struct Failure
{
    ExitStatus status = ExitStatus::InternalFailure;
    ErrorReport report;

    Failure(ExitStatus status, QString message, QString detail = {})
        : status(status)
        , report{0, std::move(message), std::move(detail)}
    {}
    Failure(ExitStatus status, ErrorReport report)
        : status(status)
        , report(std::move(report))
    {}

    QString text() const { return report.text(); }
};

// The failure a function returns in its value's place.
inline Unexpected<Failure> failed(ExitStatus status, QString message, QString detail = {})
{
    return Unexpected<Failure>{Failure(status, std::move(message), std::move(detail))};
}

// Tells the user what failed and returns the status the program ends with.
int endWith(const Failure &failure);
