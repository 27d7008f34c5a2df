#include "records/outcomes.h"

#include <iterator>

namespace {

const OutcomeFacts kOutcomes[] = {
    {Outcome::Answer, "answer", ExitStatus::AllAnswered, 0x444444, Qt::SolidLine,
     "answer without a number"},
    {Outcome::Silence, "silence", ExitStatus::Silence, 0x7f7f7f, Qt::DotLine, "??? silence"},
    {Outcome::Problem, "problem", ExitStatus::Problem, 0xd62728, Qt::DashLine,
     "Problem: the line failed"},
    {Outcome::OpenFailure, "open failure", ExitStatus::OpenFailure, 0xff7f0e, Qt::DashDotLine,
     "open failure: the port could not be opened"},
};

} // namespace

const OutcomeFacts &factsOf(Outcome outcome)
{
    for (const OutcomeFacts &facts : kOutcomes) {
        if (facts.outcome == outcome)
            return facts;
    }
    return kOutcomes[std::size(kOutcomes) - 1];
}

std::optional<Outcome> outcomeNamed(const QByteArray &word)
{
    for (const OutcomeFacts &facts : kOutcomes) {
        if (word == facts.word)
            return facts.outcome;
    }
    return std::nullopt;
}
