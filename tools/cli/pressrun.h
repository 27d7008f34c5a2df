#pragma once

#include "cliports.h"
#include "commandbuttons.h"

#include <QList>

class ExchangeLog;

// The exit statuses; the worst outcome of a run decides.
enum Status : int {
    AllAnswered = 0,
    Silence = 1,
    UsageError = 2,
    Problem = 3,
    OpenFailure = 4,
};

struct PressOptions
{
    bool timing = false; // print the reply times after each result line
    int gapMs = 0;       // pause between presses
    ExchangeLog *log = nullptr;
};

// Runs the presses in order on the chosen port, each the window's very exchange, prints each
// result line (and an open failure's box to stderr) and logs each exchange. Returns the status
// of the worst outcome.
Status runPresses(const QList<const CommandButton *> &presses, const ChosenPort &chosen,
                  const PressOptions &options);

// Writes text and a line end, and flushes, so that a script reading along sees it at once.
void printLine(FILE *stream, const QString &text);
