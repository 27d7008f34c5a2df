#pragma once

#include "cliports.h"
#include "pressoptions.h"
#include "recordsink.h"
#include "runoutcome.h"

#include <QList>

// Runs the rounds of presses in order on the chosen port, each the window's very exchange,
// and hands each exchange to every sink in turn, as soon as it has run. A stop signal, or a
// sink that cannot take an exchange (a log that cannot be written, a closed stdout) ends the
// run after the exchange in progress: nothing more is sent. The sinks are opened before and
// finished after, by the caller.
RunOutcome runPresses(const QList<Step> &steps, const ChosenPort &chosen,
                      const PressOptions &options, const QList<RecordSink *> &sinks);
