#include "requestmatcher.h"

#include <algorithm>

RequestMatcher::RequestMatcher(QList<QByteArray> known, qint64 pauseMs)
    : m_known(std::move(known))
    , m_pauseMs(pauseMs)
{}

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

QList<QByteArray> RequestMatcher::feed(char byte, qint64 nowMs)
{
    m_dropped.clear();
    m_buffer += byte;
    m_lastByteMs = nowMs;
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

QList<QByteArray> RequestMatcher::due(qint64 nowMs)
{
    m_dropped.clear();
    if (m_buffer.isEmpty() || nowMs - m_lastByteMs < m_pauseMs)
        return {};
    const QByteArray waiting = m_buffer;
    m_buffer.clear();
    if (m_known.contains(waiting))
        return {waiting};
    m_dropped = waiting;
    return {};
}

std::optional<qint64> RequestMatcher::deadlineMs() const
{
    if (m_buffer.isEmpty())
        return std::nullopt;
    return m_lastByteMs + m_pauseMs;
}
