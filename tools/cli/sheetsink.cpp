/*
 * Passes each exchange's log row to the spreadsheet between its begin and finish, and turns an
 * error from either into a failure that names the path.
 */
#include "sheetsink.h"

#include "commandline/parseerror.h"
#include "common/printline.h"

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
    // Nothing is reported from here, so this output never ends a run midway; its failures come
    // from open and finish alone.
    m_sheet.append(exchange.row);
    return {};
}

Expected<void, Failure> SheetSink::finish(const RunOutcome &)
{
    // Comes before m_sheet.finish(), so the note is printed even where that then fails.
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
