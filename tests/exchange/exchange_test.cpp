/*
 * Drives Exchange against a ScriptedPort that logs its calls, a RecordingSink that keeps the shown
 * lines and a SteppingClock, so a whole open, write, wait, count, read and close cycle runs
 * without a device. A test first sets the port's reply or failAt, then runs a request or record(),
 * then compares port.calls, sink.lines and the record. Failures fall into groups: a failed open or
 * a bad button name leaves the handler as an exception, while a failure after the open shows
 * "Problem" and keeps the port open. Tests that loop over rows build a new port, sink and clock
 * for each row, so no queued byte or logged call reaches the next one.
 */
#include "exchange/commandbuttons.h"
#include "exchange/exchange.h"
#include "exchange/resultline.h"
#include "exchange/resultsink.h"

#include "scriptedport.h"
#include "support/buttontable.h"
#include "support/qtprinters.h"
#include "support/recordingsink.h"
#include "support/steppingclock.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

const CommandButton *buttonNamed(const QString &name)
{
    // The result points into the list commandButtons() gives and is valid only as long as that
    // list is. An unknown name gives nullptr, so a caller that dereferences at once must use a
    // name from the table.
    for (const CommandButton &button : commandButtons()) {
        if (button.name == name)
            return &button;
    }
    return nullptr;
}

// A fresh port, sink and exchange per test. The wait runs on a clock that moves one
// millisecond per pump, and clock.onPump runs on every pump, as window events would.
struct ExchangeFixture : ::testing::Test
{
    ScriptedPort port;
    RecordingSink sink;
    SteppingClock clock;
    // Declared last because its initialiser uses the port, the sink and the clock, and members are
    // constructed in the order of their declaration.
    Exchange exchange{port, sink, clock.sources()};
};

using ExchangeCycle = ExchangeFixture;

TEST_F(ExchangeCycle, QuantityRequestShowsTheAnswerWithItsCountAndClosesThePort)
{
    port.reply = "427";
    exchange.quantityRequest("Btn_23");

    // The 3 in the read is the number WaitingCount returned: the exchange asks for what was
    // counted and no more.
    EXPECT_EQ(port.calls, QStringList({"OpenPort", "WriteText FR23", "WaitingCount",
                                       "ReadWaiting 3", "ClosePort"}));
    // The empty first entry is the line being cleared at the start; the answer then follows with
    // its count.
    EXPECT_EQ(sink.lines, QList<QByteArray>({"", "427 [3]"}));
    EXPECT_FALSE(port.Connected());
    // The reply is queued as soon as the telegram is written, yet the wait still runs its full 102
    // pumps: arriving bytes do not cut it short.
    EXPECT_EQ(clock.pumps, 102);
}

TEST_F(ExchangeCycle, CommandRequestDiscardsWaitingInputBeforeItWrites)
{
    port.reply = "OK";
    exchange.commandRequest("CL02");

    // The order matters: ScriptedPort queues its reply during WriteText, so a discard after the
    // write would throw away "OK" and the line would show silence.
    EXPECT_EQ(port.calls, QStringList({"OpenPort", "DiscardInput", "WriteText CL02", "WaitingCount",
                                       "ReadWaiting 2", "ClosePort"}));
    EXPECT_EQ(sink.lines, QList<QByteArray>({"", "OK [2]"}));
}

TEST(ExchangeRequest, EachButtonOfTheTableRunsItsOwnVariant)
{
    for (const ButtonRow &row : kButtonTable) {
        SCOPED_TRACE(row.name);
        const CommandButton *button = buttonNamed(row.buttonName());
        // Must stop the test here, since the button is dereferenced below.
        ASSERT_NE(button, nullptr);
        ScriptedPort port;
        RecordingSink sink;
        SteppingClock clock;
        Exchange exchange(port, sink, clock.sources());
        exchange.request(*button);

        // No reply is set, so the count is 0 and the expected calls go from WaitingCount straight
        // to ClosePort without a read.
        QStringList expected = {"OpenPort", "WriteText " + QString::fromLatin1(row.telegram()),
                                "WaitingCount", "ClosePort"};
        // Index 1 puts the discard between OpenPort and WriteText.
        if (row.command)
            expected.insert(1, "DiscardInput");
        EXPECT_EQ(port.calls, expected);
    }
}

TEST_F(ExchangeCycle, SilenceShowsQuestionMarksAndClosesThePort)
{
    exchange.quantityRequest("Btn_17");

    // A count of 0 skips ReadWaiting, but the port is closed as after an answer.
    EXPECT_EQ(port.calls, QStringList({"OpenPort", "WriteText FR17", "WaitingCount", "ClosePort"}));
    EXPECT_EQ(sink.lines.last(), QByteArray("???"));
    EXPECT_FALSE(port.Connected());
}

TEST_F(ExchangeCycle, ResultLineIsEmptyWhileTheExchangeWaits)
{
    QList<QByteArray> seenDuringWait;
    // Taking last() needs a line in the sink, so this also relies on the exchange clearing the
    // line before its first pump.
    clock.onPump = [&] { seenDuringWait << sink.lines.last(); };
    port.reply = "x";
    exchange.quantityRequest("Btn_11");

    // Without a single pump both sides of the next comparison would be 0 and it would pass while
    // showing nothing.
    ASSERT_FALSE(seenDuringWait.isEmpty());
    EXPECT_EQ(seenDuringWait.count(QByteArray()), seenDuringWait.size());
}

TEST_F(ExchangeCycle, BytesArrivingAfterTheCountAreNotTaken)
{
    port.reply = "12";
    // WaitingCount returns 2 and only then appends these bytes, so "12345" is waiting when
    // ReadWaiting 2 takes "12".
    port.lateBytes = "345";
    exchange.quantityRequest("Btn_12");

    EXPECT_EQ(sink.lines.last(), QByteArray("12 [2]"));
    EXPECT_TRUE(port.received.isEmpty()) << "the surplus goes with the closed port";
}

TEST_F(ExchangeCycle, AnswerIsShownByteForByte)
{
    // The length is given because the data begins with a NUL, at which a plain C string would end.
    // The six bytes are NUL, CR, LF, 0xFF, a space and "1"; the suffix " [6]" makes ten.
    port.reply = QByteArray("\0\r\n\xff 1", 6);
    exchange.quantityRequest("Btn_13");

    EXPECT_EQ(sink.lines.last(), QByteArray("\0\r\n\xff 1 [6]", 10));
}

TEST_F(ExchangeCycle, OpenFailureLeavesTheHandlerWithAnEmptyLineAndNothingWritten)
{
    port.failAt = "OpenPort";
    // Unlike a failure after the open, this one is passed on to the caller.
    EXPECT_THROW(exchange.quantityRequest("Btn_11"), std::runtime_error);

    EXPECT_EQ(port.calls, QStringList({"OpenPort"}));
    EXPECT_EQ(sink.lines, QList<QByteArray>({""}));
    EXPECT_FALSE(port.Connected());
    // The running state must be cleared on the way out of the exception too, or the next press
    // would be ignored like one made during a wait.
    EXPECT_FALSE(exchange.isRunning());

    port.failAt.clear();
    port.calls.clear();
    port.reply = "1";
    exchange.quantityRequest("Btn_11");
    EXPECT_EQ(port.calls.first(), QString("OpenPort")) << "the next press opens afresh";
    EXPECT_EQ(sink.lines.last(), QByteArray("1 [1]"));
}

TEST_F(ExchangeCycle, RecordHoldsWhatWasSentWhatCameBackAndHowItEnded)
{
    const CommandButton &dichte = *buttonNamed("Btn_23");
    const CommandButton &cl02 = *buttonNamed("Btn_CL02");
    const struct
    {
        const char *meaning;
        const CommandButton &button;
        QByteArray reply;
        QString failAt;
        Outcome outcome;
        QByteArray telegram;
        QByteArray line;
    } rows[] = {
        {"an answer", dichte, "427", {}, Outcome::Answer, "FR23", "427 [3]"},
        {"a command's answer", cl02, "OK", {}, Outcome::Answer, "CL02", "OK [2]"},
        {"silence", dichte, {}, {}, Outcome::Silence, "FR23", "???"},
        {"a failed line", dichte, "427", "WaitingCount", Outcome::Problem, "FR23", "Problem"},
        {"a port that will not open", cl02, "OK", "OpenPort", Outcome::OpenFailure, "CL02", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        ScriptedPort port;
        RecordingSink sink;
        SteppingClock clock;
        Exchange exchange(port, sink, clock.sources());
        port.reply = row.reply;
        port.failAt = row.failAt;
        // A failed open comes back inside the record here, where the request handlers let it out
        // as an exception.
        const ExchangeRecord record = exchange.record(row.button);
        EXPECT_EQ(int(record.outcome), int(row.outcome));
        EXPECT_EQ(record.telegram, row.telegram);
        EXPECT_EQ(record.line.text(), row.line);
        EXPECT_EQ(bool(record.openFailure), row.outcome == Outcome::OpenFailure);
        // openFailure is empty for the other outcomes and may be read only after this check.
        if (record.openFailure) {
            EXPECT_EQ(record.openFailure->message, "scripted failure in OpenPort");
        }
        // A line that failed says why, for whoever records it.
        EXPECT_EQ(bool(record.problem), row.outcome == Outcome::Problem);
        if (record.problem) {
            EXPECT_EQ(record.problem->message, "scripted failure in WaitingCount");
            // The scripted count throws before anything is read, so the whole reply, "427", is
            // still unread in the port at that moment.
            EXPECT_EQ(record.arrivedBeforeProblem, row.reply) << "what came is kept in the record";
        }
        EXPECT_EQ(sink.lines.last(), row.line) << "the record says what the line shows";
    }
}

TEST_F(ExchangeCycle, RecordSaysHowLongTheWaitWentWithoutALookAtTheLine)
{
    port.reply = "427";
    // One pass of the wait is held up 25 ms, as a busy machine holds the tester.
    clock.onPump = [&] {
        // The 24 ms come on top of the pump's own millisecond, which makes one gap of 25 ms
        // between two looks.
        if (clock.pumps == 10)
            clock.now += 24;
    };
    EXPECT_EQ(exchange.record(*buttonNamed("Btn_11")).testerHeldUpMs, 25u);
    clock.onPump = {};
    // The figure is the longest gap of one exchange, not a sum: many passes of 1 ms give 1, and
    // the 25 of the exchange before is not carried over.
    EXPECT_EQ(exchange.record(*buttonNamed("Btn_11")).testerHeldUpMs, 1u);
}

TEST_F(ExchangeCycle, AnyTelegramRunsTheCycleOfTheVariantItIsGiven)
{
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "as a command request" : "as a quantity request");
        ScriptedPort port;
        RecordingSink sink;
        SteppingClock clock;
        Exchange exchange(port, sink, clock.sources());
        port.reply = "42";
        // This overload takes the bytes as they are, so the trailing CR reaches the port and the
        // record unchanged. The flag alone decides whether waiting input is discarded.
        const ExchangeRecord record = exchange.record(QByteArray("FR11\r", 5), discard);
        QStringList expected{"OpenPort", "WriteText FR11\r", "WaitingCount", "ReadWaiting 2",
                             "ClosePort"};
        if (discard)
            expected.insert(1, "DiscardInput");
        EXPECT_EQ(port.calls, expected);
        EXPECT_EQ(record.telegram, QByteArray("FR11\r"));
        EXPECT_EQ(int(record.outcome), int(Outcome::Answer));
        EXPECT_EQ(record.line.text(), QByteArray("42 [2]"));
    }
}

TEST_F(ExchangeCycle, UnknownButtonNameFailsBeforeThePortOpens)
{
    EXPECT_THROW(exchange.quantityRequest("Btn_XY"), std::invalid_argument);
    EXPECT_TRUE(port.calls.isEmpty());
    // The line is already cleared when the name is refused, so the user is left with an empty line
    // rather than the previous answer.
    EXPECT_EQ(sink.lines, QList<QByteArray>({""}));

    // Recorded, it is no open failure: the port was never asked to open.
    const CommandButton broken{"Btn_XY", "Dichte", CommandButton::Request::Quantity, 2};
    // The exception passes through record() instead of being turned into an Outcome::OpenFailure.
    EXPECT_THROW(exchange.record(broken), std::invalid_argument);
    EXPECT_TRUE(port.calls.isEmpty());
}

struct FailureRow
{
    const char *step;
    bool command;
    // Ends with the failing step itself, because ScriptedPort logs a call before it throws. The
    // telegram is written as FR21 for every row.
    QStringList calls;
};

TEST_F(ExchangeCycle, FailureAfterTheOpenShowsProblemAndLeavesThePortOpen)
{
    const FailureRow rows[] = {
        {"DiscardInput", true, {"OpenPort", "DiscardInput"}},
        {"WriteText", false, {"OpenPort", "WriteText FR21"}},
        {"WaitingCount", false, {"OpenPort", "WriteText FR21", "WaitingCount"}},
        {"ReadWaiting", false, {"OpenPort", "WriteText FR21", "WaitingCount", "ReadWaiting 2"}},
        {"ClosePort",
         false,
         {"OpenPort", "WriteText FR21", "WaitingCount", "ReadWaiting 2", "ClosePort"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.step);
        ScriptedPort port;
        RecordingSink sink;
        SteppingClock clock;
        Exchange exchange(port, sink, clock.sources());
        port.reply = "42";
        port.failAt = row.step;

        // The handler catches the failure itself; only the line and the open port tell of it.
        EXPECT_NO_THROW(row.command ? exchange.commandRequest("CL01")
                                    : exchange.quantityRequest("Btn_21"));

        QStringList expected = row.calls;
        // Swaps in the command's telegram. A row that fails at DiscardInput never gets as far as
        // the write, so its list has nothing to replace.
        if (row.command)
            expected.replaceInStrings("FR21", "CL01");
        EXPECT_EQ(port.calls, expected);
        // This holds for a failing ClosePort as well: the answer had been read by then, yet the
        // line shows "Problem".
        EXPECT_EQ(sink.lines.last(), QByteArray("Problem"));
        EXPECT_TRUE(port.Connected());
    }
}

// An exchange whose count fails: "Problem", with the device's answer left in the open port.
void leaveAProblemWithQueuedBytes(ExchangeFixture &f, const QByteArray &queued)
{
    // The reply is queued by the write, which succeeds; the count then throws, so nothing reads
    // these bytes and nothing closes the port.
    f.port.reply = queued;
    f.port.failAt = "WaitingCount";
    f.exchange.quantityRequest("Btn_11");
    // A fatal assertion in a helper returns from the helper only, so the calling test would carry
    // on after a failure here.
    ASSERT_EQ(f.sink.lines.last(), QByteArray("Problem"));
    // Only the script and the log are reset. The open port and its unread bytes stay, since they
    // are what the next exchange has to meet.
    f.port.failAt.clear();
    f.port.calls.clear();
}

TEST_F(ExchangeCycle, QueuedBytesAfterAProblemStandAheadOfTheNextQuantityAnswer)
{
    leaveAProblemWithQueuedBytes(*this, "AB");
    port.reply = "123";
    exchange.quantityRequest("Btn_11");

    // ScriptedPort::OpenPort returns without logging when the port is open, so the write is the
    // first call seen.
    EXPECT_EQ(port.calls.first(), QString("WriteText FR11")) << "the port was still open";
    // A quantity request does not discard: "AB" is still queued when "123" is added, and all 5
    // bytes count as one answer.
    EXPECT_EQ(sink.lines.last(), QByteArray("AB123 [5]"));
    EXPECT_FALSE(port.Connected());
}

TEST_F(ExchangeCycle, CommandRequestAfterAProblemShowsOnlyItsOwnAnswer)
{
    leaveAProblemWithQueuedBytes(*this, "AB");
    port.reply = "123";
    exchange.commandRequest("CL03");

    // The discard removes "AB" before the write queues "123", which leaves a count of 3.
    EXPECT_EQ(sink.lines.last(), QByteArray("123 [3]"));
}

TEST_F(ExchangeCycle, PressDuringTheWaitIsIgnored)
{
    bool nested = false;
    clock.onPump = [&] {
        // The hook runs on each pump; the flag limits it to one round of presses and keeps it from
        // entering itself should a press pump as well.
        if (nested)
            return;
        nested = true;
        EXPECT_TRUE(exchange.isRunning());
        exchange.commandRequest("CL01");
        exchange.quantityRequest("Btn_27");
    };
    port.reply = "7";
    exchange.quantityRequest("Btn_26");

    EXPECT_EQ(port.calls, QStringList({"OpenPort", "WriteText FR26", "WaitingCount",
                                       "ReadWaiting 1", "ClosePort"}));
    // An ignored press must not even clear the line, which would show up here as a further empty
    // entry.
    EXPECT_EQ(sink.lines, QList<QByteArray>({"", "7 [1]"}));
    EXPECT_FALSE(exchange.isRunning());
}

TEST_F(ExchangeCycle, PortClosedUnderTheWaitEndsInProblem)
{
    // Another name chosen during the wait failed to open: the port is closed when the count
    // comes, and a closed port refuses it.
    struct ClosedRefusingPort : ScriptedPort
    {
        int WaitingCount() override
        {
            // The base class counts whether or not it is open, so the refusal has to be added
            // here.
            if (!open)
                throw std::runtime_error("port is closed");
            return ScriptedPort::WaitingCount();
        }
    } port;
    RecordingSink sink;
    SteppingClock clock;
    // Sets the flag directly instead of calling ClosePort, so the exchange finds the port closed
    // without having closed it.
    clock.onPump = [&] { port.open = false; };
    Exchange exchange(port, sink, clock.sources());
    exchange.quantityRequest("Btn_11");

    EXPECT_EQ(sink.lines.last(), QByteArray("Problem"));
}

} // namespace
