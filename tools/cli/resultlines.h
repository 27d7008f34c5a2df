#pragma once

#include "recordsink.h"

// The result lines on standard output, one an exchange, and on standard error an open
// failure's box, once for a run of presses that failed alike; at the end, what the lines
// could not say: the rounds that started late and the failures not repeated.
class ResultLines : public RecordSink
{
public:
    // printed: whether the lines go to standard output at all (not with --quiet, nor where
    // the log takes it). everyMs: the rounds' period, for the late ones.
    ResultLines(bool printed, int everyMs);

    Expected<void, Failure> add(const PressedExchange &exchange) override;
    Expected<void, Failure> finish(const RunOutcome &run) override;

private:
    bool m_printed;
    int m_everyMs;
    QString m_lastOpenFailure;
    int m_repeatedOpenFailures = 0; // presses whose open failed as the one before
};
