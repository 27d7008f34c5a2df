#pragma once

#include "errorreport.h"
#include "resultline.h"

#include <QByteArray>

#include <optional>

// How an exchange ended: the device answered, it was still answering when the wait ended (Cut:
// the result line shows what had come, which may be only the start of the answer), it was
// silent, the line failed after the open ("Problem"), or the port could not be opened at all.
// Not ResultLine::Kind, which says what a result line shows: an open failure shows none, and
// an empty line is no ending.
enum class Outcome { Answer, Cut, Silence, Problem, OpenFailure };

// What one exchange did, as the code that ran it saw it, so that no caller works it out again.
struct ExchangeRecord
{
    QByteArray telegram; // the bytes written, as they were written
    ResultLine line;     // the result line with its reply times; empty after an open failure
    Outcome outcome = Outcome::Answer;
    std::optional<ErrorReport> openFailure; // what the window's error box would show
    std::optional<ErrorReport> problem;     // why the line failed, behind a "Problem"
    QByteArray arrivedBeforeProblem;        // what the device had sent by then
    // The longest the wait went without a look at the line, in ms: a reply time may have been
    // noted up to that much late through the tester's own fault, not the device's.
    quint32 testerHeldUpMs = 0;
    // How long, meanwhile, any task of the machine waited for a processor, where a front-end
    // measures it: a device played on the same machine may have answered that much late
    // through the machine's load, not its own fault.
    std::optional<double> machineHeldUpMs;
};
