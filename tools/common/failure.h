#pragma once

#include "common/exitstatus.h"
#include "exchange/errorreport.h"
#include "process/expected.h"

#include <QString>

#include <utility>

// Why a step of a command-line program could not be done: the status the program ends with,
// and what it prints after its name, the port's own error with its code where one failed.
// The steps that open something for the run return it (the logs, the lines, the virtual port,
// the network bridge), so that a program's main only prints it and ends.
//
// What a step is made of says what is wrong in words alone, an Expected<T, QString>: the option
// readers (planOf, simPlanOf, tapPlanOf and the numbers, names and escapes they read), a file's
// rules and contents (a data sheet, a recording, a CSV), a file written whole, the sheet and
// the plot. The same words mean a different status by when they come: an unwritable JUnit
// report refuses the command line before anything is sent (2) and is a record that failed at
// the end (5); the step that calls the piece knows which, and makes the Failure.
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

// Tells the user what failed, where there is anything to tell, and returns the status the
// program ends with.
int endWith(const Failure &failure);
