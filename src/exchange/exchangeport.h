#pragma once

#include "replytiming.h"

#include <QByteArray>

#include <optional>

// What one exchange needs of the serial line. Every operation but ClosePort reports a failure
// by throwing; ClosePort on a closed port and OpenPort on an open one do nothing.
class ExchangePort
{
public:
    virtual ~ExchangePort() = default;

    virtual void OpenPort() = 0;
    virtual void DiscardInput() = 0;
    // Returns once every byte is sent or the write time limit has run out.
    virtual void WriteText(const QByteArray &text) = 0;
    // Bytes received and not yet read, wherever they wait.
    virtual int WaitingCount() = 0;
    // Up to count bytes that are waiting now; never waits for more.
    virtual QByteArray ReadWaiting(int count) = 0;
    virtual void ClosePort() = 0;
    virtual bool Connected() const = 0;
    // When the bytes of the current answer arrived, for a port that notes it.
    virtual ReplyTiming replyTiming() const { return {}; }
    // The time a line another machine serves takes there and back, as far as the port knows
    // it once it is open: the exchange waits that much longer, so that the device has its 100
    // ms at the device. None for a line of this machine's.
    virtual std::optional<double> roundTripMs() const { return std::nullopt; }
    // After an operation failed: the line was turned away after all, in words its server sent
    // later than the open could wait for (another client has it). The failure is then the
    // open's, as it would have been had the words come in time. Never for a local line.
    virtual bool refusedAfterOpen() const { return false; }
    // After an operation failed: what had arrived and was not read, for the record. A port
    // that stays open keeps it for whoever reads next.
    virtual QByteArray unreadAtFailure() const { return {}; }
};
