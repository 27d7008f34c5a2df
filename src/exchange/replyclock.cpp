/*
 * Times an answer's bytes from the moment the telegram has left the wire: start sets that zero,
 * noteArrival stamps bytes against it, and noteCount compares the last stamp with the present.
 */
#include "replyclock.h"

#include <algorithm>

void ReplyClock::start(qint64 writeTookNs, qint64 lineTimeNs)
{
    m_timing = {};
    // A write that took 2 ms of an 8 ms telegram leaves 6 ms to subtract later.
    m_lineLeftNs = std::max<qint64>(0, lineTimeNs - writeTookNs);
    m_sinceDrained.start();
}

void ReplyClock::stop()
{
    m_sinceDrained.invalidate();
    m_timing = {};
}

void ReplyClock::noteCount(qint64 byteNs)
{
    if (!m_sinceDrained.isValid() || !m_timing.lastByteMs)
        return;
    const double countedMs = double(m_sinceDrained.nsecsElapsed() - m_lineLeftNs) / 1e6;
    // At 1 ms per byte, a last byte at 19 ms counted at 20 ms is still arriving.
    m_timing.stillArriving = countedMs - *m_timing.lastByteMs < 2 * double(byteNs) / 1e6;
}

void ReplyClock::noteArrival(std::optional<int> adapterHoldsMs)
{
    if (!m_sinceDrained.isValid())
        return;
    const qint64 sinceDrained = m_sinceDrained.nsecsElapsed();
    if (!m_timing.firstByteMs) {
        if (sinceDrained < m_lineLeftNs)
            m_lineLeftNs = 0;
        m_timing.adapterHoldsMs = adapterHoldsMs;
    }
    const double ms = double(sinceDrained - m_lineLeftNs) / 1e6;
    if (!m_timing.firstByteMs)
        m_timing.firstByteMs = ms;
    m_timing.lastByteMs = ms;
}
