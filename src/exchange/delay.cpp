#include "delay.h"

#include <QCoreApplication>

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

void Delay(quint32 ms, const WaitSources &sources)
{
    const quint32 t0 = sources.tickCount();
    for (;;) {
        // Unsigned subtraction keeps the elapsed time right across a wrap of the counter.
        const quint32 elapsed = sources.tickCount() - t0;
        sources.pumpMessages();
        if (elapsed > ms)
            return;
    }
}
