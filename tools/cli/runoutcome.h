#pragma once

#include "common/exitstatus.h"

#include <QString>

// How a run of presses went, as far as its end needs to know: the status so far, how far it
// got and why it ended.
struct RunOutcome
{
    ExitStatus worst = ExitStatus::AllAnswered;
    qsizetype pressed = 0;   // exchanges that ran
    qsizetype asked = 0;     // exchanges the plan holds
    int rounds = 0;          // that began: their first exchange ran
    int lateRounds = 0;      // of those, started after their time, as the one before took longer
    int stoppedBy = 0;       // the stop signal that ended the run early, if one did
    bool outputGone = false; // nobody reads the result lines any more
    QString devicePath;      // the device the port names, where it names one
};
