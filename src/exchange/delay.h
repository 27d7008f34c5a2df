#pragma once

#include <QtGlobal>

#include <functional>

// Milliseconds since the system started, as a 32-bit count that wraps after about 49.7 days.
quint32 GetTickCount();

// Dispatches every pending event of the application and returns.
void PumpMessages();

// What the paced wait reads its time from and how it keeps the window alive.
struct WaitSources
{
    std::function<quint32()> tickCount = GetTickCount;
    std::function<void()> pumpMessages = PumpMessages;
    // What a pump that blocks until the next event or its own tick leaves between two looks
    // at the clock on purpose: the time it is held up counts past that.
    quint32 plannedGapMs = 0;
};

// Waits until more than ms milliseconds have passed, dispatching events on every pass.
// It spins on purpose: the wait ends on the first pass that sees the elapsed time past ms,
// and the events keep flowing the whole time. Returns the longest time between two of its
// looks at the clock, in ms: what arrived meanwhile was noted up to that much late, since the
// program was held up (by the machine, or by an event that took its time).
quint32 Delay(quint32 ms, const WaitSources &sources = {});
