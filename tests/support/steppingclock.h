#pragma once

#include "exchange/delay.h"

#include <QtGlobal>

#include <functional>

// A clock that moves one millisecond each time a wait pumps events; onPump runs on every
// pump, as the window's events would.
struct SteppingClock
{
    quint32 now = 0;
    int pumps = 0;
    std::function<void()> onPump;

    WaitSources sources()
    {
        return {[this] { return now; },
                [this] {
                    ++pumps;
                    ++now;
                    if (onPump)
                        onPump();
                }};
    }
};
