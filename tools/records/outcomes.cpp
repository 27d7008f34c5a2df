/*
 * One table ties each outcome to its log word and exit status, and both lookups scan it, by
 * outcome or by word.
 */
#include "records/outcomes.h"

#include <iterator>

namespace {

const OutcomeFacts kOutcomes[] = {
    {Outcome::Answer, "answer", ExitStatus::AllAnswered},
    {Outcome::Cut, "cut", ExitStatus::CutAnswer},
    {Outcome::Silence, "silence", ExitStatus::Silence},
    {Outcome::Problem, "problem", ExitStatus::Problem},
    {Outcome::OpenFailure, "open failure", ExitStatus::OpenFailure},
};

} // namespace

const OutcomeFacts &factsOf(Outcome outcome)
{
    for (const OutcomeFacts &facts : kOutcomes) {
        if (facts.outcome == outcome)
            return facts;
    }
    // An outcome without a row gets the last row's facts, the open failure's, so the order of the
    // table matters.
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
