#pragma once

#include "records/exchangelog.h"
#include "recordsink.h"

// The run's CSV log, each exchange's row written before anything is said of it: whatever
// becomes of the output, a telegram that went out is on file. "-" is standard output.
class LogSink : public RecordSink
{
public:
    // outputClosed: standard output was closed when the program started.
    LogSink(QString path, bool outputClosed);

    Expected<void, Failure> open() override;
    Expected<void, Failure> add(const PressedExchange &exchange) override;
    Expected<void, Failure> finish(const RunOutcome &) override { return {}; }

private:
    QString m_path;
    bool m_outputClosed;
    ExchangeLog m_log;
};
