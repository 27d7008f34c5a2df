/*
 * Turns the line settings into plain numbers and works out from them how long bytes occupy the
 * line and how long a write may take. The line time builds on the bit rate and the frame length;
 * the write limit uses the configured timeouts alone, whatever the rate.
 */
#include "comsettings.h"

QSet<TComEvent> TComSettings::allComEvents()
{
    using enum TComEvent;
    return {evRxChar, evTxEmpty, evRxFlag, evRing, evBreak,
            evCTS,    evDSR,     evError,  evRLSD, evRx80Full};
}

int TComSettings::bitsPerSecond() const
{
    switch (BaudRate) {
    case TBaudRate::brCustom:
        // A custom rate that is zero or negative becomes 0, which lineTimeNs takes as no rate.
        return CustomBaudRate > 0 ? CustomBaudRate : 0;
    case TBaudRate::br110:
        return 110;
    case TBaudRate::br300:
        return 300;
    case TBaudRate::br600:
        return 600;
    case TBaudRate::br1200:
        return 1200;
    case TBaudRate::br2400:
        return 2400;
    case TBaudRate::br4800:
        return 4800;
    case TBaudRate::br9600:
        return 9600;
    case TBaudRate::br14400:
        return 14400;
    case TBaudRate::br19200:
        return 19200;
    case TBaudRate::br38400:
        return 38400;
    case TBaudRate::br56000:
        return 56000;
    case TBaudRate::br57600:
        return 57600;
    case TBaudRate::br115200:
        return 115200;
    case TBaudRate::br128000:
        return 128000;
    case TBaudRate::br256000:
        return 256000;
    }
    return 0;
}

int dataBitCount(TDataBits bits)
{
    switch (bits) {
    case TDataBits::dbFive:
        return 5;
    case TDataBits::dbSix:
        return 6;
    case TDataBits::dbSeven:
        return 7;
    case TDataBits::dbEight:
        break;
    }
    return 8;
}

int TComSettings::bitsPerByte() const
{
    const int data = dataBitCount(DataBits);
    const int parity = Parity.Bits == TParityBits::prNone ? 0 : 1;
    const int stop = StopBits == TStopBits::sbOneStopBit ? 1 : 2;
    return 1 + data + parity + stop;
}

qint64 TComSettings::lineTimeNs(qsizetype byteCount) const
{
    const int rate = bitsPerSecond();
    // Widening to 64 bits comes before multiplying, and dividing last keeps the precision: 10
    // bytes of 8N1 at 9600 give 100 bits, so 10416666 ns, rounded down.
    return rate > 0 ? qint64(byteCount) * bitsPerByte() * 1'000'000'000LL / rate : 0;
}

int TComSettings::writeTimeLimitMs(qsizetype byteCount) const
{
    // With the defaults, 10 bytes get 1000 + 100 * 10 = 2000 ms.
    return Timeouts.WriteTotalConstant + Timeouts.WriteTotalMultiplier * int(byteCount);
}
