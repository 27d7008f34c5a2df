#pragma once

#include "pseudoterminal.h"

#include <QByteArray>
#include <QMap>

#include <atomic>
#include <thread>

// A device behind a USB adapter, on a pseudo-terminal of its own, served from a thread: it
// hears four-byte telegrams (a CR after one is let go) and answers the ones it knows delayMs
// later, in pieces of four bytes pieceGapMs apart (16, as an adapter's latency timer hands
// them over, unless told).
class ChunkedDevice
{
public:
    explicit ChunkedDevice(QMap<QByteArray, QByteArray> answers, int delayMs = 10,
                           int pieceGapMs = 16);
    ~ChunkedDevice();
    ChunkedDevice(const ChunkedDevice &) = delete;
    ChunkedDevice &operator=(const ChunkedDevice &) = delete;

    PseudoTerminal line;

private:
    void serve();

    QMap<QByteArray, QByteArray> m_answers;
    int m_delayMs;
    int m_pieceGapMs;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
