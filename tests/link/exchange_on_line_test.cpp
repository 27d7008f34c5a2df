/*
 * Presses buttons and commands through Exchange on a real TComPort and checks the text that
 * reaches the sink. Device and program share one thread: the exchange's wait calls back into the
 * fixture, which pumps messages and then lets serve() read the telegram and answer through
 * onTelegram.
 */
#include "exchange/exchange.h"
#include "link/tcomport.h"

#include "support/linkedline.h"
#include "support/qtprinters.h"
#include "support/recordingsink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Exchanges on a real line: the device on the far end of a pseudo-terminal, reached through
// a link as a virtual port is, answers from inside the 100 ms wait.
struct LineExchange : ::testing::Test
{
    LinkedLine line;
    // This refers to the owning pointer, not to the terminal, so after line.plugIn() the same name
    // reaches whatever terminal the pointer then holds.
    std::unique_ptr<PseudoTerminal> &device = line.device;
    TComPort port{{{"COM1", line.link, "virtual port"}}};
    RecordingSink sink;
    QByteArray heard;
    std::function<void(const QByteArray &)> onTelegram;
    // Declared last because it is built from port and sink, and members are constructed in order
    // of declaration.
    Exchange exchange{port, sink, WaitSources{GetTickCount, [this] {
                                                  PumpMessages();
                                                  serve();
                                              }}};

    void serve()
    {
        // A test may hang the device up from inside the wait, and the wait can still call here
        // afterwards.
        if (!device || device->deviceFd() < 0)
            return;
        const QByteArray got = device->receive(0, 0);
        if (got.isEmpty())
            return;
        heard += got;
        if (onTelegram)
            onTelegram(got);
    }
};

TEST_F(LineExchange, AnswerWithinTheWaitIsShownWithItsCount)
{
    onTelegram = [&](const QByteArray &) { device->send("427"); };
    exchange.quantityRequest("Btn_23");
    EXPECT_EQ(heard, QByteArray("FR23"));
    EXPECT_EQ(sink.last(), QByteArray("427 [3]"));
    EXPECT_FALSE(port.Connected());
}

TEST_F(LineExchange, SilenceShowsQuestionMarksAndALateAnswerIsNotReadByTheNextPress)
{
    exchange.commandRequest("CL01");
    EXPECT_EQ(sink.last(), QByteArray("???"));
    EXPECT_FALSE(port.Connected());

    // This arrives with the port closed. Were it kept, the next answer would show more than the
    // two bytes of OK.
    device->send("late");
    onTelegram = [&](const QByteArray &) { device->send("OK"); };
    exchange.quantityRequest("Btn_11");
    EXPECT_EQ(sink.last(), QByteArray("OK [2]"));
}

TEST_F(LineExchange, DeviceHangingUpDuringTheWaitShowsProblemAndTheNextPressWorksOnceItIsBack)
{
    onTelegram = [&](const QByteArray &) { device->hangUp(); };
    exchange.quantityRequest("Btn_12");
    EXPECT_EQ(sink.last(), QByteArray("Problem"));
    EXPECT_FALSE(port.Connected()) << "a dead device is not kept open";

    line.plugIn();
    onTelegram = [&](const QByteArray &) { device->send("1013"); };
    exchange.quantityRequest("Btn_12");
    EXPECT_EQ(sink.last(), QByteArray("1013 [4]"));
}

} // namespace
