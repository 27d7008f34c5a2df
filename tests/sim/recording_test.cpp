/*
 * Tests RequestMatcher, which picks known requests out of a byte stream, and Recording, which
 * turns a CSV log into requests and timed answers. No device or clock takes part: the matcher's
 * times are plain nanosecond counts passed in by the tests, so a pause can be checked to the
 * nanosecond.
 */
#include "records/recording.h"
#include "sim/requestmatcher.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

// Gives every byte the same time, in nanoseconds, as if one read had brought them all. A request
// still waiting out its pause is not in the result; due() hands it over later.
QList<QByteArray> feedAll(RequestMatcher &matcher, const QByteArray &bytes, qint64 atMs)
{
    QList<QByteArray> requests;
    for (const char byte : bytes)
        requests += matcher.feed(byte, atMs);
    return requests;
}

constexpr qint64 kMs = 1'000'000;

TEST(RequestMatcher, ARequestNoOtherGoesOnFromIsTakenAtOnceAndAPrefixAfterAPause)
{
    RequestMatcher matcher({"FR11", "FR12", "FR11\r"}, 20 * kMs);
    EXPECT_EQ(feedAll(matcher, "FR12", 0), QList<QByteArray>({"FR12"}))
        << "no recorded request goes on from FR12: it waits for nothing";
    EXPECT_FALSE(matcher.deadlineNs());
    EXPECT_EQ(feedAll(matcher, "FR11", 10 * kMs), QList<QByteArray>());
    // FR11 could still become FR11\r, so it is held for the pause: 10 ms + 20 ms = 30 ms.
    EXPECT_EQ(matcher.deadlineNs(), 30 * kMs);
    EXPECT_EQ(matcher.due(30 * kMs - 1), QList<QByteArray>());
    EXPECT_EQ(matcher.due(30 * kMs), QList<QByteArray>({"FR11"}));
    EXPECT_EQ(feedAll(matcher, "FR11\r", 40 * kMs), QList<QByteArray>({"FR11\r"}));
}

TEST(RequestMatcher, APrefixIsDecidedAfterTwoByteTimesOfTheLine)
{
    // Two bytes at 9600 bit/s, ten bits a byte: 2.083 ms; a bare pseudo-terminal's write comes
    // whole, and a millisecond is plenty.
    EXPECT_EQ(RequestMatcher::pauseFor(9600, 10), 2'083'333);
    EXPECT_EQ(RequestMatcher::pauseFor(115200, 10), 173'611);
    EXPECT_EQ(RequestMatcher::pauseFor(0, 10), 1'000'000);
}

TEST(RequestMatcher, NoiseBeforeARequestIsLetGoAndTheRequestStillHeard)
{
    RequestMatcher matcher({"FR11"}, 20 * kMs);
    EXPECT_EQ(feedAll(matcher, "x*F", 0), QList<QByteArray>());
    EXPECT_EQ(feedAll(matcher, "R11", 1), QList<QByteArray>({"FR11"}));
    // The second F cannot continue the first, yet it must be kept as a new start, or this FR11
    // would be lost.
    EXPECT_EQ(feedAll(matcher, "FFR11", 2), QList<QByteArray>({"FR11"}));
}

TEST(Recording, ACliLogsAnswerHasItsFirstByteAtItsTimeAndTheRestAtTheLastBytes)
{
    const auto recording =
        Recording::fromLog("telegram,outcome,answer_hex,first_byte_ms,last_byte_ms\r\n"
                           "FR11,answer,41 42 43,1.50,6.25\r\n");
    ASSERT_TRUE(recording) << recording.error().toStdString();
    // nextAnswerTo moves on through the recorded answers, so it needs a copy that is not const.
    auto copy = *recording;
    const auto answer = copy.nextAnswerTo("FR11");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->pieces.size(), 2);
    EXPECT_EQ(answer->pieces[0].bytes, QByteArray("A"));
    EXPECT_DOUBLE_EQ(answer->pieces[0].atMs, 1.5);
    // The log times only the first and last byte, so B waits with C until 6.25 ms.
    EXPECT_EQ(answer->pieces[1].bytes, QByteArray("BC"));
    EXPECT_DOUBLE_EQ(answer->pieces[1].atMs, 6.25);
}

TEST(Recording, ARequestTheAdapterSplitOverTwoReadsOfOneBurstIsOneRequest)
{
    const auto recording = Recording::fromLog("direction,burst,hex,first_byte_ms,last_byte_ms\r\n"
                                              "request,1,46 52,,\r\n"
                                              "request,1,31 31,,\r\n"
                                              "answer,2,34 32,3.00,3.00\r\n"
                                              "request,3,46 52 31 31,,\r\n");
    ASSERT_TRUE(recording) << recording.error().toStdString();
    // Burst 1 joins 46 52 and 31 31 into FR11, and burst 3 repeats it, but it is listed once.
    EXPECT_EQ(recording->requests(), QList<QByteArray>({"FR11"}));
    auto copy = *recording;
    const auto first = copy.nextAnswerTo("FR11");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->pieces.size(), 1);
    EXPECT_EQ(first->pieces[0].bytes, QByteArray("42"));
    const auto second = copy.nextAnswerTo("FR11");
    ASSERT_TRUE(second);
    // Recorded silence is an answer without pieces, not a missing answer.
    EXPECT_TRUE(second->pieces.isEmpty()) << "the second FR11 got no answer";
}

} // namespace
