#pragma once

#include <QSet>

// The line settings of a port, with the values the tool talks to its device with as defaults.
// Queue sizes and time limits are kept even where the platform has no use for them, so that
// the set-up reads the same everywhere.

enum class TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
// How many data bits a byte has: 5 to 8.
int dataBitCount(TDataBits bits);
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum class TComEvent {
    evRxChar,
    evTxEmpty,
    evRxFlag,
    evRing,
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRLSD,
    evRx80Full
};

struct TComParity
{
    TParityBits Bits = TParityBits::prNone;
    bool Check = false;
    bool Replace = false;
};

struct TComFlowControl
{
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
};

struct TComBuffer
{
    int InputSize = 1024;
    int OutputSize = 1024;
};

struct TComTimeouts
{
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

struct TComSettings
{
    TBaudRate BaudRate = TBaudRate::br9600;
    int CustomBaudRate = 0; // used when BaudRate is brCustom
    TDataBits DataBits = TDataBits::dbEight;
    TComParity Parity;
    TStopBits StopBits = TStopBits::sbOneStopBit;
    TComFlowControl FlowControl;
    bool DiscardNull = false;
    TComBuffer Buffer;
    TComTimeouts Timeouts;
    QSet<TComEvent> Events = allComEvents();

    static QSet<TComEvent> allComEvents();

    // Bits per second of BaudRate; 0 where the value names no rate.
    int bitsPerSecond() const;
    // Bits a byte takes on the line: the start bit, the data bits, a parity bit where there is
    // one and the stop bits (ten for 8N1; one and a half counts as two, the whole bit time).
    int bitsPerByte() const;
    // Nanoseconds the line needs for byteCount bytes at this rate; 0 where there is no rate.
    qint64 lineTimeNs(qsizetype byteCount) const;
    // How long one write of byteCount bytes may take, in milliseconds.
    int writeTimeLimitMs(qsizetype byteCount) const;
};
