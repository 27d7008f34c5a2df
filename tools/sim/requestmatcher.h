#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Cuts the byte stream into the requests a recording knows, whatever their lengths. A request
// ends when the bytes are one the recording holds and none it holds goes on from them; where
// one does, a pause ends it: on a line, the next byte of a longer request would have come
// within a byte time, so two byte times of quiet decide. Bytes that begin no known request are
// let go. Times are nanoseconds on the steady clock.
class RequestMatcher
{
public:
    RequestMatcher(QList<QByteArray> known, qint64 pauseNs);

    // The pause that ends a request which begins a longer one: two byte times at lineRate, or
    // for a line without a rate (a bare pseudo-terminal, which hands a write over whole) a
    // millisecond.
    static qint64 pauseFor(int lineRate, int bitsPerByte);

    // A byte that arrived at nowNs; the requests it completes.
    QList<QByteArray> feed(char byte, qint64 nowNs);
    // The request a pause has completed by nowNs, if one has.
    QList<QByteArray> due(qint64 nowNs);
    // When a pause would complete what has come so far; none while nothing waits.
    std::optional<qint64> deadlineNs() const;
    // What the last call let go, for the log.
    QByteArray dropped() const { return m_dropped; }

private:
    bool begins(const QByteArray &bytes) const;
    bool goesOn(const QByteArray &bytes) const;

    QList<QByteArray> m_known;
    qint64 m_pauseNs;
    qint64 m_lastByteNs = 0;
    QByteArray m_buffer;
    QByteArray m_dropped;
};
