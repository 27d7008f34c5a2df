#pragma once

#include <QByteArray>
#include <QList>

// Cuts the byte stream into four-byte telegrams. The protocol has no framing, so a pause in
// the input starts a new telegram: bytes of an unfinished one are dropped after it.
class TelegramFramer
{
public:
    static constexpr int kDefaultResyncPauseMs = 50;

    explicit TelegramFramer(qint64 resyncPauseMs = kDefaultResyncPauseMs)
        : m_resyncPauseMs(resyncPauseMs)
    {}

    qint64 resyncPauseMs() const { return m_resyncPauseMs; }

    // Bytes that arrived at nowMs; returns the telegrams they complete.
    QList<QByteArray> feed(const QByteArray &bytes, qint64 nowMs);
    // What was dropped by the last feed, for the log.
    QByteArray dropped() const { return m_dropped; }

private:
    qint64 m_resyncPauseMs;
    qint64 m_lastByteMs = 0;
    QByteArray m_partial;
    QByteArray m_dropped;
};
