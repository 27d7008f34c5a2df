#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Cuts the byte stream into the requests a recording knows, whatever their lengths. A request
// ends when the bytes are one the recording holds and none it holds goes on from them; where
// one does, a pause ends it. Bytes that begin no known request are let go.
class RequestMatcher
{
public:
    explicit RequestMatcher(QList<QByteArray> known, qint64 pauseMs = 20);

    // A byte that arrived at nowMs; the requests it completes.
    QList<QByteArray> feed(char byte, qint64 nowMs);
    // The request a pause has completed by nowMs, if one has.
    QList<QByteArray> due(qint64 nowMs);
    // When a pause would complete what has come so far; none while nothing waits.
    std::optional<qint64> deadlineMs() const;
    // What the last call let go, for the log.
    QByteArray dropped() const { return m_dropped; }

private:
    bool begins(const QByteArray &bytes) const;
    bool goesOn(const QByteArray &bytes) const;

    QList<QByteArray> m_known;
    qint64 m_pauseMs;
    qint64 m_lastByteMs = 0;
    QByteArray m_buffer;
    QByteArray m_dropped;
};
