/*
 * Waits by polling a millisecond tick and pumping events between looks, while noting the longest
 * stretch the loop was held up.
 */
#include "delay.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

quint32 GetTickCount()
{
    using namespace std::chrono;
    const auto sinceBoot = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    return quint32(sinceBoot.count());
}

void PumpMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

quint32 Delay(quint32 ms, const WaitSources &sources)
{
    const quint32 t0 = sources.tickCount();
    quint32 previous = t0;
    quint32 longestGap = 0;
    for (;;) {
        // Unsigned subtraction keeps the elapsed time right across a wrap of the counter.
        const quint32 now = sources.tickCount();
        const quint32 elapsed = now - t0;
        const quint32 gap = now - previous;
        // With plannedGapMs 10, a gap of 35 counts as 25 and a gap of 8 as 0; comparing first
        // keeps the unsigned subtraction from wrapping.
        longestGap =
            std::max(longestGap, gap > sources.plannedGapMs ? gap - sources.plannedGapMs : 0);
        previous = now;
        sources.pumpMessages();
        // Tested after the pump, so even a wait of 0 dispatches events once.
        if (elapsed > ms)
            return longestGap;
    }
}
