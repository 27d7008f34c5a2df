#pragma once

#include "clioptions.h"
#include "cliports.h"
#include "common/exitstatus.h"
#include "common/printline.h"
#include "datasheet/datasheet.h"
#include "exchange/commandbuttons.h"
#include "readingtext.h"

#include <QList>

#include <cstdio>

class CheckReport;
class ExchangeLog;
class ExchangeSheet;
class StopSignals;

struct PressOptions
{
    int count = 1;                  // rounds of the presses
    int everyMs = 0;                // round k starts k * everyMs after the first; 0: at once
    int gapMs = 0;                  // pause between presses within a round
    int waitMs = 100;               // each exchange's wait for its answer
    int connectTimeoutMs = 0;       // of a line another machine serves
    NetworkPort::TlsFiles tls;      // of a line another machine serves through TLS
    bool discardBeforeSend = false; // --send as the command buttons run
    bool timing = false;            // print the reply times after each result line
    bool resultLines = true;        // print them at all
    ExchangeLog *log = nullptr;
    ExchangeSheet *sheet = nullptr;
    QList<Reading> *readings = nullptr;                  // for a plot
    const StopSignals *stops = nullptr;                  // ends a pause early
    const QMap<QByteArray, AnswerRule> *rules = nullptr; // --check's, by telegram
    CheckReport *report = nullptr;                       // takes --check's verdicts
};

struct RunOutcome
{
    ExitStatus worst = ExitStatus::AllAnswered;
    qsizetype pressed = 0;   // exchanges that ran
    int rounds = 0;          // that began: their first exchange ran
    int lateRounds = 0;      // of those, started after their time, as the one before took longer
    int stoppedBy = 0;       // the stop signal that ended the run early, if one did
    bool outputGone = false; // nobody reads the result lines any more
    QString devicePath;      // the device the port names, where it names one
    int repeatedOpenFailures = 0; // presses whose open failed as the one before, not printed again
};

// Runs the rounds of presses in order on the chosen port, each the window's very exchange,
// logs each exchange and then prints its result line (and an open failure's box to stderr,
// once for a run of presses that failed alike). A
// stop signal, a log that cannot be written or a closed stdout ends the run after the exchange
// in progress: nothing more is sent.
RunOutcome runPresses(const QList<Step> &steps, const ChosenPort &chosen,
                      const PressOptions &options);
