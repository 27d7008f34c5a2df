#pragma once

#include "records/taplog.h"

#include <QByteArray>

#include <optional>

// A run of bytes one side sent without a pause as long as the tap's, until the other side
// spoke. An answer has its first and last byte's times after the end of the request before it.
struct Burst
{
    int number = 0;
    Direction direction = Direction::Request;
    qint64 startNs = 0; // its first read
    QByteArray bytes;
    std::optional<double> firstByteMs;
    std::optional<double> lastByteMs;
};

// Puts the reads from a line into bursts, and times the answers against their requests.
class BurstCutter
{
public:
    // A burst ends after the read that makes it this long: a device that sends without a
    // pause is shown a line at a time, and the tap's memory stays flat.
    static constexpr qsizetype kMaxBurstBytes = 4096;

    // A pause this long or longer between two reads of one side ends a burst.
    explicit BurstCutter(qint64 pauseNs);

    // What a read is in the log: its burst, and for an answer the times of its burst's first
    // byte and of its own last byte.
    struct Placed
    {
        int burst;
        std::optional<double> firstByteMs;
        std::optional<double> lastByteMs;
        std::optional<Burst> ended; // the burst before it, when this read ended it
    };

    // Bytes read at readNs. A request's end is when its last byte has left the line to the
    // device, which on a line the tap sends on itself is later than the read; where the answer
    // begins before that, at its first byte. So no answer's time is ever negative.
    Placed add(Direction direction, const QByteArray &bytes, qint64 readNs, qint64 requestEndNs);
    // The burst a pause has ended by nowNs, if one has.
    std::optional<Burst> due(qint64 nowNs);
    // When the burst going on now ends unless more comes; none while none goes on.
    std::optional<qint64> deadlineNs() const;
    // The burst going on, at the end of the run.
    std::optional<Burst> finish();

private:
    bool full() const { return m_current && m_current->bytes.size() >= kMaxBurstBytes; }

    qint64 m_pauseNs;
    std::optional<Burst> m_current;
    qint64 m_lastReadNs = 0;
    std::optional<qint64> m_requestEndNs;
    int m_bursts = 0;
};
