/*
 * Checks how reads on a line are cut into bursts, how answers are timed and how a burst is
 * printed. The tests pass every time in themselves, so nothing here depends on a real clock.
 * BurstCutter is fed through add, which also hands back a burst that the new read ended; due and
 * finish hand back the one still open. LineSchedule is tested for when bytes have left the line,
 * and Tap::burstLine for its text.
 */
#include "tap/bursts.h"
#include "tap/lineschedule.h"
#include "tap/tap.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

// Times are passed in nanoseconds; this is one millisecond.
constexpr qint64 kMs = 1000000;

// Reads as an adapter hands them over: a request, then its answer in 16 ms pieces.
TEST(BurstCutter, PiecesShorterApartThanThePauseMakeOneBurstUntilTheOtherSideSpeaks)
{
    BurstCutter bursts(40 * kMs);
    const auto request = bursts.add(Direction::Request, "FR11", 0, 4 * kMs);
    EXPECT_EQ(request.burst, 1);
    EXPECT_FALSE(request.lastByteMs) << "a request has no reply times";

    // The request was read at 0 but leaves the line at 4 ms, so an answer at 14 ms comes 10 ms
    // after it.
    const auto first = bursts.add(Direction::Answer, "+021", 14 * kMs, 0);
    ASSERT_TRUE(first.ended) << "the answer ends the request's burst";
    EXPECT_EQ(first.ended->bytes, QByteArray("FR11"));
    EXPECT_EQ(first.burst, 2);
    EXPECT_DOUBLE_EQ(*first.firstByteMs, 10.0) << "counted from the request's end on the line";

    // Only 16 ms after the piece before, less than the pause of 40, so it joins burst 2. Its last
    // byte counts from the same request end: 30 - 4 = 26 ms.
    const auto second = bursts.add(Direction::Answer, ".47\r\n", 30 * kMs, 0);
    EXPECT_FALSE(second.ended);
    EXPECT_EQ(second.burst, 2);
    EXPECT_DOUBLE_EQ(*second.firstByteMs, 10.0);
    EXPECT_DOUBLE_EQ(*second.lastByteMs, 26.0);

    // The last read at 30 ms plus the pause of 40.
    EXPECT_EQ(bursts.deadlineNs(), 70 * kMs);
    EXPECT_FALSE(bursts.due(69 * kMs));
    const auto ended = bursts.due(70 * kMs);
    ASSERT_TRUE(ended) << "a pause as long as the tap's ends the burst";
    EXPECT_EQ(ended->bytes, QByteArray("+021.47\r\n"));
    EXPECT_EQ(ended->direction, Direction::Answer);
    EXPECT_DOUBLE_EQ(*ended->lastByteMs, 26.0);
    EXPECT_FALSE(bursts.deadlineNs());
}

TEST(BurstCutter, APauseSplitsOneSidesBurstsAndEachAnswerKeepsTheRequestBeforeIt)
{
    BurstCutter bursts(20 * kMs);
    EXPECT_FALSE(bursts.add(Direction::Answer, "*", 0, 0).lastByteMs)
        << "chatter before any request answers none";
    bursts.add(Direction::Request, "FR12", 100 * kMs, 100 * kMs);
    bursts.add(Direction::Answer, "10", 110 * kMs, 0);
    // 30 ms after "10", which is more than the pause of 20. It is burst 4 after "*", "FR12" and
    // "10", and its time is 140 - 100 = 40 ms.
    const auto late = bursts.add(Direction::Answer, "13", 140 * kMs, 0);
    ASSERT_TRUE(late.ended);
    EXPECT_EQ(late.ended->bytes, QByteArray("10"));
    EXPECT_EQ(late.burst, 4);
    EXPECT_DOUBLE_EQ(*late.firstByteMs, 40.0) << "a burst of its own, timed from the same request";
    const auto last = bursts.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bytes, QByteArray("13"));
    EXPECT_FALSE(bursts.finish());
}

TEST(BurstCutter, ADeviceThatNeverPausesIsShownInBurstsOfBoundedSize)
{
    BurstCutter bursts(40 * kMs);
    bursts.add(Direction::Request, "FR11", 0, 0);
    qsizetype shown = 0;
    int lines = 0;
    for (int i = 0; i < 20; ++i) {
        // Pieces come 1 ms apart, so the pause never ends a burst and only the size bound can.
        const auto placed = bursts.add(Direction::Answer, QByteArray(1000, 'x'), (i + 1) * kMs, 0);
        if (placed.ended && placed.ended->direction == Direction::Answer) {
            // The bound may be passed by the piece that reaches it, hence the 1000 bytes on top.
            EXPECT_LE(placed.ended->bytes.size(), BurstCutter::kMaxBurstBytes + 1000);
            EXPECT_DOUBLE_EQ(*placed.lastByteMs, double(i + 1)) << "still timed from its request";
            shown += placed.ended->bytes.size();
            ++lines;
        }
    }
    EXPECT_GE(lines, 3);
    ASSERT_TRUE(bursts.deadlineNs());
    // The last burst is still open after the loop; asking at its own deadline brings it out, so
    // that all 20 pieces of 1000 bytes are counted.
    const auto rest = bursts.due(*bursts.deadlineNs());
    shown += rest ? rest->bytes.size() : 0;
    EXPECT_EQ(shown, 20000) << "no byte is left out of the lines";
}

TEST(BurstCutter, AnAnswerOnALineFasterThanTheTapsRateIsTimedFromItsFirstByteNeverBefore)
{
    BurstCutter bursts(40 * kMs);
    // 32 bytes take 33 ms at 9600 bit/s; a device on a faster line answers after 1 ms.
    bursts.add(Direction::Request, QByteArray(32, 'R'), 0, 33 * kMs);
    // By the schedule the request ends at 33 ms, so an answer at 1 ms would be timed at -32; it is
    // timed at 0 instead.
    const auto first = bursts.add(Direction::Answer, "42", 1 * kMs, 0);
    EXPECT_DOUBLE_EQ(*first.firstByteMs, 0.0);
    EXPECT_DOUBLE_EQ(*first.lastByteMs, 0.0);
    // Counted from the answer's first byte at 1 ms, not from the request's end: 3 - 1 = 2 ms.
    const auto second = bursts.add(Direction::Answer, "7\r", 3 * kMs, 0);
    EXPECT_DOUBLE_EQ(*second.firstByteMs, 0.0);
    EXPECT_DOUBLE_EQ(*second.lastByteMs, 2.0);

    // An answer after the request's end keeps the line's schedule.
    bursts.add(Direction::Request, "FR11", 100 * kMs, 104 * kMs);
    const auto onTime = bursts.add(Direction::Answer, "1", 110 * kMs, 0);
    EXPECT_DOUBLE_EQ(*onTime.firstByteMs, 6.0);
}

TEST(LineSchedule, BytesHandedOverWhileTheLineIsBusyLeaveAfterThoseBeforeThem)
{
    LineSchedule line(1 * kMs);
    EXPECT_EQ(line.send(0, 32), 32 * kMs);
    // Handed over at 1 ms, the 4 bytes start when the line is free at 32 ms and are gone at 36.
    EXPECT_EQ(line.send(1 * kMs, 4), 36 * kMs) << "the second request waits for the first";
    EXPECT_EQ(line.send(100 * kMs, 4), 104 * kMs) << "a free line starts at once";
    // With no time per byte, even 4096 bytes are gone the moment they are handed over.
    EXPECT_EQ(LineSchedule(0).send(7 * kMs, 4096), 7 * kMs);
}

TEST(BurstCutter, AReadExactlyAPauseAfterTheLastEndsTheBurst)
{
    BurstCutter bursts(40 * kMs);
    bursts.add(Direction::Answer, "12", 0, 0);
    EXPECT_FALSE(bursts.add(Direction::Answer, "34", 39 * kMs, 0).ended);
    // The pause runs from the latest read: 79 - 39 is exactly 40 ms and ends the burst, while the
    // 39 ms before did not.
    const auto apart = bursts.add(Direction::Answer, "56", 79 * kMs, 0);
    ASSERT_TRUE(apart.ended);
    EXPECT_EQ(apart.ended->bytes, QByteArray("1234"));
}

TEST(BurstCutter, ABurstsLineShowsItsBytesTheirCountAndAnAnswersTimes)
{
    // 1512 ms less the start at 1000 prints as 0.512 s, and 16.04 is rounded to 16.0. The carriage
    // return is shown as a symbol but counts as one of the 4 bytes.
    const Burst answer{2, Direction::Answer, 1512 * kMs, "427\r", 16.04, 17.1};
    EXPECT_EQ(Tap::burstLine(answer, 1000 * kMs),
              QString("     0.512  answer   427\u240D [4]   first byte after 16.0 ms, last after "
                      "17.1 ms"));
    // Without reply times the line stops after the byte count.
    const Burst request{1, Direction::Request, 1000 * kMs, "FR11", {}, {}};
    EXPECT_EQ(Tap::burstLine(request, 1000 * kMs), QString("     0.000  request  FR11 [4]"));
}

} // namespace
