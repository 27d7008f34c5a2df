#pragma once

#include "common/failure.h"
#include "datasheet/verdict.h"
#include "exchange/exchangerecord.h"
#include "pressoptions.h"
#include "records/exchangelog.h"
#include "runoutcome.h"

#include <optional>

// One exchange of a run as the run's outputs take it: the window's record of it, the step
// that made it, the row the log keeps and what is said of it.
struct PressedExchange
{
    const ExchangeRecord &record;
    const Step &step;
    LogRow row;
    QString resultLine;  // as the window shows it, with its times where asked
    QString printed;     // the line printed: the result line, or named by telegram with --check
    QString openFailure; // the error box of a port that could not be opened
    std::optional<Verdict> verdict; // of --check
    double seconds = 0;             // the exchange took
};

// One output of protokoll-cli's run: the result lines, the log, the spreadsheet, the plot, the
// check's report. Every output is opened before anything is sent, takes every exchange in turn
// as soon as it has run, and is finished once the run is over.
class RecordSink
{
public:
    virtual ~RecordSink() = default;

    // Where it cannot be opened, nothing is sent.
    virtual Expected<void, Failure> open() { return {}; }
    // Where it cannot take the exchange, the run ends after it: nothing more is sent. Its
    // status is ExitStatus::OutputGone where nobody reads the output any more.
    virtual Expected<void, Failure> add(const PressedExchange &exchange) = 0;
    // Writes what is left; where that fails, the run ends with the failure.
    virtual Expected<void, Failure> finish(const RunOutcome &run) = 0;
};
