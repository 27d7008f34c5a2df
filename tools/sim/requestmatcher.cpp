/*
 * Collects bytes in a buffer that, between calls, is empty or the start of a known request. feed()
 * completes a request that nothing longer continues; due(), called once deadlineNs() has passed,
 * settles the rest by the quiet since the last byte.
 */
#include "requestmatcher.h"

#include <algorithm>

RequestMatcher::RequestMatcher(QList<QByteArray> known, qint64 pauseNs)
    : m_known(std::move(known))
    , m_pauseNs(pauseNs)
{}

qint64 RequestMatcher::pauseFor(int lineRate, int bitsPerByte)
{
    // At 9600 bit/s and 10 bits a byte: 20 * 1,000,000,000 / 9600 = 2,083,333 ns.
    return lineRate > 0 ? 2 * bitsPerByte * 1'000'000'000LL / lineRate : 1'000'000;
}

bool RequestMatcher::begins(const QByteArray &bytes) const
{
    return std::any_of(m_known.begin(), m_known.end(),
                       [&](const QByteArray &request) { return request.startsWith(bytes); });
}

bool RequestMatcher::goesOn(const QByteArray &bytes) const
{
    return std::any_of(m_known.begin(), m_known.end(), [&](const QByteArray &request) {
        return request.size() > bytes.size() && request.startsWith(bytes);
    });
}

QList<QByteArray> RequestMatcher::feed(char byte, qint64 nowNs)
{
    m_dropped.clear();
    m_buffer += byte;
    m_lastByteNs = nowNs;
    // Drops from the front only until the rest fits: with AB known, X then A leaves A waiting.
    while (!m_buffer.isEmpty() && !begins(m_buffer)) {
        m_dropped += m_buffer.front();
        m_buffer.remove(0, 1);
    }
    if (m_buffer.isEmpty() || !m_known.contains(m_buffer) || goesOn(m_buffer))
        return {};
    const QByteArray request = m_buffer;
    m_buffer.clear();
    return {request};
}

QList<QByteArray> RequestMatcher::due(qint64 nowNs)
{
    m_dropped.clear();
    if (m_buffer.isEmpty() || nowNs - m_lastByteNs < m_pauseNs)
        return {};
    const QByteArray waiting = m_buffer;
    m_buffer.clear();
    if (m_known.contains(waiting))
        return {waiting};
    m_dropped = waiting;
    return {};
}

std::optional<qint64> RequestMatcher::deadlineNs() const
{
    if (m_buffer.isEmpty())
        return std::nullopt;
    return m_lastByteNs + m_pauseNs;
}
