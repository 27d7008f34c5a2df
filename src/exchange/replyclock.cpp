#include "replyclock.h"

#include <algorithm>

void ReplyClock::start(qint64 writeTookNs, qint64 lineTimeNs)
{
    m_timing = {};
    m_lineLeftNs = std::max<qint64>(0, lineTimeNs - writeTookNs);
    m_sinceDrained.start();
}

void ReplyClock::stop()
{
    m_sinceDrained.invalidate();
    m_timing = {};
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
