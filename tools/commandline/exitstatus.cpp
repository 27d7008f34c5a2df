/*
 * Picks the graver of two exit statuses by a ranking of its own, so that the numbers of the
 * statuses need not be in order of gravity.
 */
#include "exitstatus.h"

namespace {

int severity(ExitStatus status)
{
    switch (status) {
    case ExitStatus::AllAnswered:
        return 0;
    case ExitStatus::Silence:
        return 1;
    case ExitStatus::Problem:
        return 2;
    case ExitStatus::OpenFailure:
        return 3;
    case ExitStatus::LogFailure:
        return 4;
    case ExitStatus::UsageError:
    case ExitStatus::InternalFailure:
    case ExitStatus::OutputGone:
        break;
    }
    return 5;
}

} // namespace

ExitStatus worse(ExitStatus a, ExitStatus b)
{
    // On a tie the first one stays.
    return severity(b) > severity(a) ? b : a;
}
