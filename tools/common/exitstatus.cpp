/*
 * Picks the worse of two exit statuses by a ranking of its own, because the numbers the statuses
 * carry do not follow severity: CheckFailed is 6 and Silence 1, yet Silence ranks higher.
 */
#include "exitstatus.h"

namespace {

int severity(ExitStatus status)
{
    switch (status) {
    case ExitStatus::AllAnswered:
        return 0;
    case ExitStatus::CheckUnsure:
        return 1;
    case ExitStatus::CheckFailed:
        return 2;
    case ExitStatus::CutAnswer:
        return 3;
    case ExitStatus::Silence:
        return 4;
    case ExitStatus::Problem:
        return 5;
    case ExitStatus::OpenFailure:
        return 6;
    case ExitStatus::LogFailure:
        return 7;
    case ExitStatus::UsageError:
    case ExitStatus::InternalFailure:
    case ExitStatus::OutputGone:
        break;
    }
    // Usage error, internal failure and lost output share the top rank; between equals, worse
    // keeps its first argument.
    return 8;
}

} // namespace

ExitStatus worse(ExitStatus a, ExitStatus b)
{
    return severity(b) > severity(a) ? b : a;
}
