/*
 * Prints each exchange's line as it comes and folds an open failure equal to the one before into a
 * count, which is reported when the run ends.
 */
#include "resultlines.h"

#include "common/printline.h"

ResultLines::ResultLines(bool printed, int everyMs)
    : m_printed(printed)
    , m_everyMs(everyMs)
{}

Expected<void, Failure> ResultLines::add(const PressedExchange &exchange)
{
    const QString &openFailure = exchange.openFailure;
    if (!openFailure.isEmpty() && openFailure == m_lastOpenFailure)
        ++m_repeatedOpenFailures;
    else if (!openFailure.isEmpty())
        printNote(openFailure);
    // Kept even when empty, so a press that opens the port ends the streak: failure A, A, an
    // answer, A prints A twice and counts one repeat.
    m_lastOpenFailure = openFailure;
    // No text goes with this failure, as runPresses ends the run on OutputGone without printing
    // any.
    if (m_printed && !printLine(stdout, exchange.printed))
        return failed(ExitStatus::OutputGone, {});
    return {};
}

Expected<void, Failure> ResultLines::finish(const RunOutcome &run)
{
    if (run.lateRounds > 0) {
        printNote(QStringLiteral("%1 of %2 rounds started late: the round "
                                 "before took longer than --every %3")
                      .arg(run.lateRounds)
                      .arg(run.rounds)
                      .arg(m_everyMs));
    }
    if (m_repeatedOpenFailures > 0)
        printNote(QStringLiteral("the port could not be opened for %1 "
                                 "more presses, as above")
                      .arg(m_repeatedOpenFailures));
    return {};
}
