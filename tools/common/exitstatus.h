#pragma once

#include <QList>
#include <QString>

#include <optional>

// The exit statuses of our command-line programs, one list for all of them; each manual page
// names the ones its program ends with. What protokoll-cli's mean, and the order in which a
// run's worst outcome wins, is the table below.
enum class ExitStatus : int {
    AllAnswered = 0,      // protokoll-cli: every exchange was answered
    Stopped = 0,          // protokoll-sim, protokoll-tap: a stop signal ended the run
    Silence = 1,          // protokoll-cli: an exchange was silent
    LineGone = 1,         // protokoll-sim, protokoll-tap: the line hung up or failed
    UsageError = 2,       // wrong options: nothing was opened, nothing sent
    Problem = 3,          // protokoll-cli: the line failed during an exchange
    OpenFailure = 4,      // a port could not be opened, with the error box's text
    LogFailure = 5,       // a log, the sheet or the plot could not be written
    CheckFailed = 6,      // protokoll-cli --check: an answer did not keep the data sheet
    CheckUnsure = 7,      // protokoll-cli --check: an answer could not be timed, the tester late
    CutAnswer = 8,        // protokoll-cli: an answer was still arriving when the wait ended
    InternalFailure = 70, // an unexpected failure of the program itself, as sysexits has it
    OutputGone = 141,     // nobody reads standard output any more, as for SIGPIPE
};

// protokoll-cli's statuses as its help and manual page tell them, in the order of their
// numbers: what each means, and how bad it is. A run of presses ends with its worst outcome:
// a record that could not be written, then a port that could not be opened, "Problem",
// silence, a cut answer, an answer that failed its check, one it could not judge, answered.
struct ExitStatusFacts
{
    ExitStatus status;
    QString meaning;         // "some were silent"
    std::optional<int> rank; // the higher the worse; none for one that no exchange gives
};
const QList<ExitStatusFacts> &cliExitStatuses();

// "Exit status: 0 every exchange answered, 1 some were silent, ...; the worst one counts, in
// the order 5, 4, 3, 1, 8, 6, 7, 0.", as protokoll-cli's help says it.
QString cliExitStatusText();

// The worse of two outcomes of protokoll-cli's run.
ExitStatus worse(ExitStatus a, ExitStatus b);
