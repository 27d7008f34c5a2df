#pragma once

#include "replytiming.h"

#include <QElapsedTimer>

// Where an answer's times count from: the moment the telegram's last bit has left the wire.
// A drained write says so on a UART, but a pseudo-terminal has no wire and a network line
// hands the bytes to a server, so their write returns before the line could have carried the
// telegram. Its last bit cannot leave sooner than its line time after the write began, so the
// zero is the later of the two, as the device on the line counts. A byte that comes before
// that zero shows a line not paced at its rate, and its times count from the drain instead.
class ReplyClock
{
public:
    // The telegram is out as far as the port can tell; the write began writeTookNs ago and
    // the line needs lineTimeNs for the telegram.
    void start(qint64 writeTookNs, qint64 lineTimeNs);
    void stop();
    // A byte arrived now; the adapter's latency timer, where one holds the bytes back.
    void noteArrival(std::optional<int> adapterHoldsMs = std::nullopt);
    // The answer is counted now, on a line whose bytes take byteNs each: whether its last byte
    // came so late that more may have followed.
    void noteCount(qint64 byteNs);

    const ReplyTiming &timing() const { return m_timing; }

private:
    QElapsedTimer m_sinceDrained;
    qint64 m_lineLeftNs = 0; // from the drain until the line's last bit has left
    ReplyTiming m_timing;
};
