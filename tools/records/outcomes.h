#pragma once

#include "commandline/exitstatus.h"
#include "exchange/exchangerecord.h"

#include <QByteArray>
#include <Qt>

#include <optional>

// What each outcome of an exchange is in protokoll-cli's records, in one table: its word in the
// log and in the readings for the plot, the exit status it makes (whose order ranks a run's
// outcomes), and its mark in the plot where the exchange gave no reading.
struct OutcomeFacts
{
    Outcome outcome;
    const char *word; // "answer", "silence", "problem", "open failure"
    ExitStatus status;
    unsigned markColour; // 0xRRGGBB; red, orange and greys, which no series of the plot uses
    Qt::PenStyle markStyle;
    const char *legend; // of the mark; an answer is marked only where it holds no number
};

const OutcomeFacts &factsOf(Outcome outcome);
// The outcome a word of the log names; none for another word.
std::optional<Outcome> outcomeNamed(const QByteArray &word);
