#include "exchange/delay.h"

#include "support/qtprinters.h"
#include "support/steppingclock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

struct WaitRow
{
    const char *meaning;
    quint32 start;
    quint32 ms;
    int pumps;
};

TEST(Delay, EndsOnTheFirstPassWhoseElapsedTimeExceedsTheLimit)
{
    // Pass k sees k ms elapsed before it pumps, so the pass that sees 101 is the last:
    // passes 0..101 make 102 pumps. A check after the pump, or a >= comparison, ends earlier.
    const WaitRow rows[] = {
        {"from zero", 0, 100, 102},
        {"across the wrap of the counter", 0xFFFFFFC0u, 100, 102},
        {"ending exactly at the wrap", 0xFFFFFF9Bu, 100, 102},
        {"zero milliseconds still pumps twice", 1000, 0, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        SteppingClock clock;
        clock.now = row.start;
        Delay(row.ms, clock.sources());
        EXPECT_EQ(clock.pumps, row.pumps);
    }
}

TEST(Delay, KeepsPumpingWhileTheClockStandsStill)
{
    quint32 now = 500;
    int pumps = 0;
    Delay(100, {[&] { return now; },
                [&] {
                    // The clock stays put for a thousand passes, then jumps past the limit.
                    if (++pumps == 1000)
                        now += 101;
                }});
    EXPECT_EQ(pumps, 1001);
}

TEST(Delay, SaysTheLongestTimeItWentWithoutALook)
{
    SteppingClock clock;
    clock.onPump = [&] {
        // One pass is held up 30 ms, as a busy machine or a slow repaint holds it.
        if (clock.pumps == 40)
            clock.now += 29;
    };
    EXPECT_EQ(Delay(100, clock.sources()), 30u);
    SteppingClock steady;
    EXPECT_EQ(Delay(100, steady.sources()), 1u) << "a millisecond a pass is no hold-up";
    // A pump that sleeps until its millisecond tick leaves that millisecond on purpose: only
    // what comes past it is a hold-up.
    SteppingClock sleeping;
    WaitSources ticking = sleeping.sources();
    ticking.plannedGapMs = 1;
    EXPECT_EQ(Delay(100, ticking), 0u);
    sleeping.now = 0;
    sleeping.pumps = 0;
    sleeping.onPump = [&] {
        if (sleeping.pumps == 40)
            sleeping.now += 29;
    };
    EXPECT_EQ(Delay(100, ticking), 29u);
}

TEST(Delay, TickCountIsTheMonotonicClockInMillisecondsCutTo32Bits)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto before = quint32(quint64(ts.tv_sec) * 1000 + quint64(ts.tv_nsec) / 1000000);
    const quint32 tick = GetTickCount();
    EXPECT_LE(quint32(tick - before), 1000u);
}

} // namespace
