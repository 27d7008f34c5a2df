#pragma once

#include "readingtext.h"
#include "recordsink.h"

#include <QDateTime>

// The run's readings, drawn into a plot when the run ends by protokoll-plot, which brings
// Qt's GUI library along where this program needs none.
class PlotSink : public RecordSink
{
public:
    // port: as the command line names it; comName: the window's name for it, where it has one.
    PlotSink(QString path, QString port, QString comName);

    // The helper is there, and the file may be written by the rules of every file a run
    // writes whole.
    Expected<void, Failure> open() override;
    Expected<void, Failure> add(const PressedExchange &exchange) override;
    Expected<void, Failure> finish(const RunOutcome &run) override;

private:
    QString title(const RunOutcome &run) const;

    QString m_path;
    QString m_port;
    QString m_comName;
    QDateTime m_started;
    QList<Reading> m_readings;
};
