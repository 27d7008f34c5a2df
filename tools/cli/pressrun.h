#pragma once

#include "cliports.h"
#include "commandbuttons.h"
#include "exitstatus.h"

#include <QList>

#include <cstdio>

class ExchangeLog;
class StopSignals;

struct PressOptions
{
    bool timing = false; // print the reply times after each result line
    int gapMs = 0;       // pause between presses
    ExchangeLog *log = nullptr;
    const StopSignals *stops = nullptr; // ends the pause between presses early
};

struct RunOutcome
{
    ExitStatus worst = ExitStatus::AllAnswered;
    qsizetype pressed = 0;   // exchanges that ran
    int stoppedBy = 0;       // the stop signal that ended the run early, if one did
    bool outputGone = false; // nobody reads the result lines any more
};

// Runs the presses in order on the chosen port, each the window's very exchange, logs each
// exchange and then prints its result line (and an open failure's box to stderr). A stop
// signal, a log that cannot be written or a closed stdout ends the run after the exchange in
// progress: nothing more is sent.
RunOutcome runPresses(const QList<const CommandButton *> &presses, const ChosenPort &chosen,
                      const PressOptions &options);

// Writes text and a line end, and flushes, so that a script reading along sees it at once.
// False when the stream is gone.
bool printLine(FILE *stream, const QString &text);
