/*
 * Collects the verdict of each exchange in a CheckReport and gives the result out once, at the
 * run's end. open() has to come first, since it notes the start time the JUnit report carries and
 * refuses a report path that cannot be written. add() then feeds the report one exchange at a
 * time, and finish() prints the table and writes the XML, the one step here that can end in a
 * LogFailure.
 */
#include "checksink.h"

#include "commandline/parseerror.h"
#include "common/printline.h"
#include "process/stopsignals.h"
#include "records/logpath.h"

CheckSink::CheckSink(Settings settings, const QList<QByteArray> &planned)
    : m_settings(std::move(settings))
{
    m_report.setPlanned(planned);
}

Expected<void, Failure> CheckSink::open()
{
    if (!m_settings.junitPath.isEmpty()) {
        if (const auto may = mayWriteWholeFile(m_settings.junitPath); !may)
            return Unexpected{
                commandLineRefusal(QStringLiteral("cannot write the JUnit report %1: %2")
                                       .arg(m_settings.junitPath, may.error()))};
    }
    m_started = QDateTime::currentDateTime();
    return {};
}

Expected<void, Failure> CheckSink::add(const PressedExchange &exchange)
{
    const ExchangeRecord &record = exchange.record;
    // An exchange handed to this sink must hold a verdict: it is dereferenced here and again
    // below.
    const QString verdict = exchange.verdict->text();
    const QString &line = exchange.resultLine;
    // The verdict stands alone where there is no result line, so that the text never begins with a
    // bare tab.
    m_report.add(record.telegram, *exchange.verdict, record.line.timing().lastByteMs,
                 exchange.seconds, line.isEmpty() ? verdict : line + u'\t' + verdict);
    return {};
}

Expected<void, Failure> CheckSink::finish(const RunOutcome &run)
{
    // Has to come before the report is rendered below, or the XML would not know of the stop.
    if (run.stoppedBy) {
        m_report.setStopped(QStringLiteral("stopped by %1 after %2 of %3 presses")
                                .arg(signalName(run.stoppedBy))
                                .arg(run.pressed)
                                .arg(run.asked));
    }
    if (run.outputGone)
        return {};
    if (m_settings.table) {
        for (const QString &line : m_report.summary())
            printLine(m_settings.table, line);
    }
    if (m_settings.junitPath.isEmpty())
        return {};
    const QString port = run.devicePath.isEmpty() ? m_settings.port : run.devicePath;
    if (const auto written = writeWholeFile(m_settings.junitPath,
                                            m_report.junit(port, m_started, m_settings.checkPath));
        !written)
        return failed(ExitStatus::LogFailure, QStringLiteral("cannot write the JUnit report %1: %2")
                                                  .arg(m_settings.junitPath, written.error()));
    return {};
}
