/*
 * Groups reads into numbered bursts and measures answers from the end of the request before them.
 * A new read first closes the burst it cannot join, then opens or extends one; a pause with no
 * read behind it is found through the deadline and a later check. The last request's end outlives
 * its burst, so the reads of an answer share it.
 */
#include "bursts.h"

namespace {

double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

} // namespace

BurstCutter::BurstCutter(qint64 pauseNs)
    : m_pauseNs(pauseNs)
{}

BurstCutter::Placed BurstCutter::add(Direction direction, const QByteArray &bytes, qint64 readNs,
                                     qint64 requestEndNs)
{
    Placed placed{};
    if (m_current &&
        (m_current->direction != direction || readNs - m_lastReadNs >= m_pauseNs || full()))
        placed.ended = finish();
    if (!m_current)
        m_current = Burst{++m_bursts, direction, readNs, {}, {}, {}};
    m_current->bytes += bytes;
    m_lastReadNs = readNs;
    if (direction == Direction::Request) {
        m_requestEndNs = requestEndNs;
    } else if (m_requestEndNs) {
        // A device that answers before the request can have left the line at the tap's rate
        // runs a faster line: its request had ended by the time the answer began.
        if (!m_current->firstByteMs && readNs < *m_requestEndNs)
            m_requestEndNs = readNs;
        // With a request ended at 10 ms, reads at 12 and 15 ms give 2 and 5; a first read at 8 ms
        // moves the end to 8 and gives 0.
        m_current->lastByteMs = msBetween(*m_requestEndNs, readNs);
        if (!m_current->firstByteMs)
            m_current->firstByteMs = m_current->lastByteMs;
    }
    placed.burst = m_current->number;
    placed.firstByteMs = m_current->firstByteMs;
    placed.lastByteMs = m_current->lastByteMs;
    return placed;
}

std::optional<Burst> BurstCutter::due(qint64 nowNs)
{
    if (m_current && (nowNs - m_lastReadNs >= m_pauseNs || full()))
        return finish();
    return std::nullopt;
}

std::optional<qint64> BurstCutter::deadlineNs() const
{
    if (!m_current)
        return std::nullopt;
    return full() ? m_lastReadNs : m_lastReadNs + m_pauseNs;
}

std::optional<Burst> BurstCutter::finish()
{
    return std::exchange(m_current, std::nullopt);
}
