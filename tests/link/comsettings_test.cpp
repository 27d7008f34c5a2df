/*
 * Pins the values of an untouched TComSettings and the two figures computed from them: the bits a
 * byte takes on the line and the time a write may take. Both follow the fields as they stand at
 * the call.
 */
#include "link/comsettings.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(ComSettings, DefaultsAreTheDevicesLine)
{
    const TComSettings s;
    EXPECT_EQ(s.bitsPerSecond(), 9600);
    EXPECT_EQ(s.DataBits, TDataBits::dbEight);
    EXPECT_EQ(s.Parity.Bits, TParityBits::prNone);
    EXPECT_EQ(s.StopBits, TStopBits::sbOneStopBit);
    EXPECT_FALSE(s.FlowControl.OutCTSFlow);
    EXPECT_FALSE(s.FlowControl.OutDSRFlow);
    EXPECT_EQ(s.FlowControl.ControlDTR, TDTRFlowControl::dtrDisable);
    EXPECT_EQ(s.FlowControl.ControlRTS, TRTSFlowControl::rtsDisable);
    EXPECT_FALSE(s.FlowControl.XonXoffOut);
    EXPECT_FALSE(s.FlowControl.XonXoffIn);
    EXPECT_FALSE(s.DiscardNull);
    EXPECT_EQ(s.Buffer.InputSize, 1024);
    EXPECT_EQ(s.Buffer.OutputSize, 1024);
    EXPECT_EQ(s.Timeouts.ReadInterval, -1);
    EXPECT_EQ(s.Timeouts.ReadTotalMultiplier, 0);
    EXPECT_EQ(s.Timeouts.ReadTotalConstant, 0);
    EXPECT_EQ(s.Events.size(), 10);
}

TEST(ComSettings, AByteTakesTheStartBitItsDataParityAndStopBits)
{
    TComSettings s;
    // One start bit, eight data bits, no parity and one stop bit make 10.
    EXPECT_EQ(s.bitsPerByte(), 10) << "8N1";
    s.DataBits = TDataBits::dbSeven;
    s.Parity.Bits = TParityBits::prEven;
    // The parity bit replaces the lost data bit: 1 + 7 + 1 + 1.
    EXPECT_EQ(s.bitsPerByte(), 10) << "7E1";
    s.StopBits = TStopBits::sbTwoStopBits;
    EXPECT_EQ(s.bitsPerByte(), 11) << "7E2";
    s.DataBits = TDataBits::dbFive;
    s.Parity.Bits = TParityBits::prNone;
    s.StopBits = TStopBits::sbOne5StopBits;
    // 1 + 5 + 0 + 1.5 is 7.5, rounded up to 8.
    EXPECT_EQ(s.bitsPerByte(), 8) << "5N1.5, counted whole";
}

TEST(ComSettings, WriteOfATelegramMayTakeFourteenHundredMilliseconds)
{
    const TComSettings s;
    // The constant part is 1000 ms, as the empty write shows; four bytes add 400.
    EXPECT_EQ(s.writeTimeLimitMs(4), 1400);
    EXPECT_EQ(s.writeTimeLimitMs(0), 1000);
}

} // namespace
