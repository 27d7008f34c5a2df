#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>
#include <utility>

// What a real answer to a telegram must be, as its data sheet says it.
struct AnswerRule
{
    // Over the answer's bytes, whole, each byte one character (Latin-1): "[+-]\d{3}\.\d{2}\r\n".
    // \r, \n and \xHH read as in an entry's answer.
    std::optional<QRegularExpression> pattern;
    std::optional<double> latestMs;                 // of the last byte after the request
    std::optional<std::pair<double, double>> range; // of the answer's reading, both ends in

    bool isEmpty() const { return !pattern && !latestMs && !range; }
};

// One line of a data-sheet file: the telegram, the device's answer as the simulator plays it,
// the device's own answer time, and what a real device's answer must be.
struct SheetLine
{
    int line = 0;
    QByteArray telegram;
    QByteArray answer;
    int delayMs = 0;
    AnswerRule rule;
};

// A data-sheet file, one telegram a line:
//
//     [DELAYms] TELEGRAM=ANSWER [| match PATTERN] [within MS ms] [range LOW..HIGH] [# comment]
//
//     FR11=+021.47\r\n | match [+-]\d{3}\.\d{2}\r\n within 20ms range -40..150
//
// TELEGRAM and ANSWER take the escapes of --reply (\r, \n, \t, \0, \\, \xHH); a | or a # of the
// answer is written \x7c or \x23. Everything after " | " says what a real answer must be; a
// line without it asks only for an answer within the wait. Blank lines and lines starting with
// # are passed over. Fails with "line L, column C: what is wrong", and with both lines of a
// telegram given twice.
Expected<QList<SheetLine>, QString> readDataSheet(const QString &text);

// One TELEGRAM=ANSWER entry, as a data sheet's line and protokoll-sim --reply give it, its
// escapes undone: a telegram of four bytes and its answer.
struct ReplyEntry
{
    QByteArray telegram;
    QByteArray answer;
    QString telegramText; // as written, for a message
};
// What is wrong with an entry, and where: the column from the entry's start.
struct EntryFault
{
    QString words;
    qsizetype column = 0;
};
Expected<ReplyEntry, EntryFault> replyEntryOf(const QString &entry);

// A pattern that must match the whole answer, each byte one character.
QRegularExpression wholeAnswerPattern(const QString &pattern);
