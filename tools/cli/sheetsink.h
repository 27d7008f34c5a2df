#pragma once

#include "exchangesheet.h"
#include "recordsink.h"

// The run's spreadsheet, written whole when the run ends.
class SheetSink : public RecordSink
{
public:
    explicit SheetSink(QString path);

    Expected<void, Failure> open() override;
    Expected<void, Failure> add(const PressedExchange &exchange) override;
    Expected<void, Failure> finish(const RunOutcome &run) override;

private:
    QString m_path;
    ExchangeSheet m_sheet;
};
