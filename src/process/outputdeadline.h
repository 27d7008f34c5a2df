#pragma once

#include <QtGlobal>

// Once a stop signal has come, output that nobody reads may hold a program up for a short
// while only: the run ends within a second, with its line let go, whatever a pager, a full
// pipe or a stopped terminal does. Until the stop, writes wait as long as their reader takes.
//
// The stop handler starts the grace period; when it is over, a timer interrupts every write
// still waiting (on whichever thread it waits) and the rest of that output is given up and
// counted.
namespace OutputDeadline {

// How long output may still take after the stop signal.
inline constexpr int kGraceMs = 500;

// Sets up the timer; StopSignals::install() calls it.
void install();
// Starts the grace period; async-signal-safe, called by the stop handler.
void startFromSignalHandler();
// The grace period is over: output that cannot go at once is given up.
bool passed();
// Bytes given up so far.
qint64 abandonedBytes();

} // namespace OutputDeadline

// What writeOutput did.
struct OutputWrite
{
    qsizetype written = 0;
    int error = 0;          // errno of the failed write; 0 when all went or it was given up
    bool abandoned = false; // given up after the stop's grace period, the rest counted
    bool complete() const { return error == 0 && !abandoned; }
};

// Writes all of data to fd as a blocking write would, but gives the rest up once the stop's
// grace period is over and fd takes no more.
OutputWrite writeOutput(int fd, const char *data, qsizetype size);
