// Where the reply times count from: the telegram's last bit off the wire.

#include "exchange/replyclock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

namespace {

constexpr qint64 kTelegramNs = 4'166'666; // four bytes at 9600 bit/s, 8N1

TEST(ReplyClock, CountsFromTheTelegramsLineTimeWhereTheWriteReturnedSooner)
{
    // Started before the clock under test, so its reading is an upper bound for whatever that
    // clock can measure.
    QElapsedTimer outside;
    outside.start();
    ReplyClock clock;
    clock.start(0, kTelegramNs);
    QThread::usleep(6000);
    clock.noteArrival(16);
    const double outsideMs = double(outside.nsecsElapsed()) / 1e6;
    ASSERT_TRUE(clock.timing().firstByteMs);
    // The write took no time, so the full 4.17 ms are deducted: after a sleep of at least 6 ms,
    // the first byte counts from 1.83 ms on.
    EXPECT_GE(*clock.timing().firstByteMs, 6.0 - kTelegramNs / 1e6);
    EXPECT_LE(*clock.timing().firstByteMs, outsideMs - kTelegramNs / 1e6);
    EXPECT_EQ(clock.timing().adapterHoldsMs, 16);
}

TEST(ReplyClock, AByteBeforeTheLineTimeShowsALineWithoutPaceAndCountsFromTheDrain)
{
    ReplyClock clock;
    clock.start(0, 1'000'000'000); // a second's line time: no byte can wait that long here
    clock.noteArrival();
    QThread::usleep(2000);
    clock.noteArrival();
    ASSERT_TRUE(clock.timing().firstByteMs && clock.timing().lastByteMs);
    // Deducting the full line time would give nearly minus 1000 ms here; the early byte makes the
    // clock count from the drain instead.
    EXPECT_GE(*clock.timing().firstByteMs, 0.0);
    EXPECT_GE(*clock.timing().lastByteMs, *clock.timing().firstByteMs + 2.0);
    EXPECT_LT(*clock.timing().lastByteMs, 1000.0);
}

TEST(ReplyClock, APartOfTheLineTimeTheWriteTookIsNotCountedTwice)
{
    // The write took 3 ms of the telegram's 4.17: its last bit leaves 1.17 ms after the drain.
    constexpr qint64 writeTookNs = 3'000'000;
    QElapsedTimer outside;
    outside.start();
    ReplyClock clock;
    clock.start(writeTookNs, kTelegramNs);
    QThread::usleep(6000);
    clock.noteArrival();
    const double outsideMs = double(outside.nsecsElapsed()) / 1e6;
    ASSERT_TRUE(clock.timing().firstByteMs);
    const double lineLeftMs = double(kTelegramNs - writeTookNs) / 1e6;
    // Only 1.17 ms are deducted, so the bound is 4.83 ms. Deducting the whole 4.17 ms again could
    // give as little as 1.83.
    EXPECT_GE(*clock.timing().firstByteMs, 6.0 - lineLeftMs);
    EXPECT_LE(*clock.timing().firstByteMs, outsideMs - lineLeftMs);
}

TEST(ReplyClock, AnAnswerWhoseLastByteCameWithinTwoByteTimesOfTheCountIsStillArriving)
{
    constexpr qint64 byteNs = 10'000'000'000 / 9600; // 1.04 ms at 9600 bit/s
    ReplyClock clock;
    // The write took the whole line time, so nothing of the telegram is left to wait for.
    clock.start(kTelegramNs, kTelegramNs);
    clock.noteArrival();
    clock.noteCount(byteNs);
    EXPECT_TRUE(clock.timing().stillArriving) << "counted right after a byte came";
    // 5 ms is well past two byte times, about 2.08 ms, so the answer counts as complete.
    QThread::usleep(5000);
    clock.noteCount(byteNs);
    EXPECT_FALSE(clock.timing().stillArriving) << "counted five byte times after the last";
    ReplyClock silent;
    silent.start(kTelegramNs, kTelegramNs);
    silent.noteCount(byteNs);
    EXPECT_FALSE(silent.timing().stillArriving) << "nothing came, so nothing is cut";
}

TEST(ReplyClock, AWriteThatTookItsLineTimeCountsFromTheDrainAndAStoppedClockNotesNothing)
{
    ReplyClock clock;
    // The write took 8.33 ms against a line time of 4.17, so the times count from the drain.
    clock.start(2 * kTelegramNs, kTelegramNs);
    clock.noteArrival();
    ASSERT_TRUE(clock.timing().firstByteMs);
    EXPECT_GE(*clock.timing().firstByteMs, 0.0);
    clock.stop();
    clock.noteArrival();
    // Stopping also drops the first byte noted above, not just later arrivals.
    EXPECT_EQ(clock.timing(), ReplyTiming{});
}

} // namespace
