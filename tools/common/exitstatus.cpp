/*
 * One table holds the meaning and rank of each status, and both the help text and worse() are
 * drawn from it. A change to a rank therefore moves the printed order and the outcome of a run
 * together.
 */
#include "exitstatus.h"

#include <QStringList>

#include <algorithm>

const QList<ExitStatusFacts> &cliExitStatuses()
{
    using S = ExitStatus;
    static const QList<ExitStatusFacts> facts = {
        {S::AllAnswered, QStringLiteral("every exchange answered"), 0},
        {S::Silence, QStringLiteral("some were silent"), 4},
        {S::UsageError, QStringLiteral("wrong options (nothing is sent)"), std::nullopt},
        {S::Problem, QStringLiteral("some ended in Problem"), 5},
        {S::OpenFailure, QStringLiteral("the port could not be opened"), 6},
        {S::LogFailure, QStringLiteral("the log could not be written (the run stops there)"), 7},
        {S::CheckFailed, QStringLiteral("an answer failed --check"), 2},
        {S::CheckUnsure,
         QStringLiteral("an answer --check could not judge (the tester itself was held up, or "
                        "the answer was cut)"),
         1},
        {S::CutAnswer,
         QStringLiteral("an answer was still arriving when the wait ended (cut: what was read "
                        "may be only its start; --wait gives it longer)"),
         3},
    };
    return facts;
}

QString cliExitStatusText()
{
    QStringList meanings;
    QList<ExitStatusFacts> ranked;
    for (const ExitStatusFacts &facts : cliExitStatuses()) {
        meanings.append(QStringLiteral("%1 %2").arg(int(facts.status)).arg(facts.meaning));
        // UsageError has no rank, so it appears among the meanings but not in the order.
        if (facts.rank)
            ranked.append(facts);
    }
    // Highest rank first: ranks 7 down to 0 print as statuses 5, 4, 3, 1, 8, 6, 7, 0.
    std::sort(ranked.begin(), ranked.end(),
              [](const ExitStatusFacts &a, const ExitStatusFacts &b) { return a.rank > b.rank; });
    QStringList order;
    for (const ExitStatusFacts &facts : std::as_const(ranked))
        order.append(QString::number(int(facts.status)));
    return QStringLiteral("Exit status: %1; the worst one counts, in the order %2.")
        .arg(meanings.join(QStringLiteral(", ")), order.join(QStringLiteral(", ")));
}

namespace {

// Past every outcome of an exchange: a status no exchange gives ends the run where it comes.
constexpr int kPastEveryRank = 1000;

// Enumerators that share a number share a rank: Stopped counts as AllAnswered, LineGone as
// Silence. UsageError, and statuses absent from the table such as InternalFailure, get
// kPastEveryRank, which must stay above the table's ranks.
int rankOf(ExitStatus status)
{
    for (const ExitStatusFacts &facts : cliExitStatuses()) {
        if (facts.status == status)
            return facts.rank.value_or(kPastEveryRank);
    }
    return kPastEveryRank;
}

} // namespace

ExitStatus worse(ExitStatus a, ExitStatus b)
{
    // Ranks decide, not numbers: of Silence (1, rank 4) and CheckUnsure (7, rank 1), Silence wins.
    // A tie keeps a, so of two statuses past every rank the first argument stays.
    return rankOf(b) > rankOf(a) ? b : a;
}
