/*
 * Feeds the run's exchanges to two files, the CSV log and the spreadsheet. Sinks are opened before
 * the first press, get add for each exchange and finish once at the end. Log rows go to their file
 * as they come, while sheet rows gather in a workbook that only finish writes to its path.
 */
#include "filesinks.h"

#include "commandline/parseerror.h"
#include "common/printline.h"

LogSink::LogSink(QString path, bool outputClosed)
    : m_path(std::move(path))
    , m_outputClosed(outputClosed)
{}

Expected<void, Failure> LogSink::open()
{
    // Only a log on "-" needs standard output; a log with a path of its own opens even when output
    // was closed.
    if (m_path == QLatin1String("-") && m_outputClosed)
        return failed(ExitStatus::LogFailure,
                      QStringLiteral("cannot write the log to standard output: "
                                     "it is closed; nothing was sent"));
    if (const auto opened = m_log.open(m_path); !opened)
        return Unexpected{commandLineRefusal(opened.error().text())};
    if (const auto written = m_log.writeHeaderIfNew(); !written) {
        if (m_log.readerGone())
            return failed(ExitStatus::OutputGone, {});
        return failed(written.error().status,
                      QStringLiteral("%1; nothing was sent").arg(written.error().text()));
    }
    return {};
}

Expected<void, Failure> LogSink::add(const PressedExchange &exchange)
{
    if (const auto logged = m_log.append(exchange.row); !logged)
        return m_log.readerGone() ? failed(ExitStatus::OutputGone, {}) : logged;
    return {};
}

SheetSink::SheetSink(QString path)
    : m_path(std::move(path))
{}

Expected<void, Failure> SheetSink::open()
{
    if (const auto begun = m_sheet.begin(m_path); !begun)
        return Unexpected{commandLineRefusal(
            QStringLiteral("cannot write the spreadsheet %1: %2").arg(m_path, begun.error()))};
    return {};
}

Expected<void, Failure> SheetSink::add(const PressedExchange &exchange)
{
    // append returns no error, so this step never ends a run; a workbook that cannot be written
    // shows up in finish.
    m_sheet.append(exchange.row);
    return {};
}

Expected<void, Failure> SheetSink::finish(const RunOutcome &)
{
    // The count is complete after the last add, and the note comes out even if writing the file
    // then fails.
    if (m_sheet.cutCells() > 0) {
        printNote(QStringLiteral("%1 cells of the spreadsheet were cut "
                                 "at the 32767 characters a cell holds; the log "
                                 "keeps them whole")
                      .arg(m_sheet.cutCells()));
    }
    if (const auto written = m_sheet.finish(); !written)
        return failed(
            ExitStatus::LogFailure,
            QStringLiteral("cannot write the spreadsheet %1: %2").arg(m_path, written.error()));
    return {};
}
