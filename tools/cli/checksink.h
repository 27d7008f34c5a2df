#pragma once

#include "checkreport.h"
#include "recordsink.h"

#include <QDateTime>

// --check's verdicts, gathered for the table at the run's end and its JUnit report.
class CheckSink : public RecordSink
{
public:
    struct Settings
    {
        QString port;         // as the command line names it
        QString checkPath;    // the data sheet
        QString junitPath;    // empty for no report
        FILE *table = stdout; // where the table goes; nullptr for none (--quiet)
    };
    // planned: the telegrams the run is to press, in order.
    CheckSink(Settings settings, const QList<QByteArray> &planned);

    // The report may be written where it is to go.
    Expected<void, Failure> open() override;
    Expected<void, Failure> add(const PressedExchange &exchange) override;
    // The table, and the report; neither where nobody reads the output any more.
    Expected<void, Failure> finish(const RunOutcome &run) override;

private:
    Settings m_settings;
    QDateTime m_started;
    CheckReport m_report;
};
