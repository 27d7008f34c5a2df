#pragma once

#include "common/exitstatus.h"
#include "exchange/exchangerecord.h"

#include <QByteArray>

#include <optional>

// What each outcome of an exchange is in protokoll-cli's records, in one table: its word in the
// log and in the readings for the plot, and the exit status it makes (whose order ranks a
// run's outcomes). How the plot marks it is the plot's.
struct OutcomeFacts
{
    Outcome outcome;
    const char *word; // "answer", "cut", "silence", "problem", "open failure"
    ExitStatus status;
};

const OutcomeFacts &factsOf(Outcome outcome);
// The outcome a word of the log names; none for another word.
std::optional<Outcome> outcomeNamed(const QByteArray &word);
