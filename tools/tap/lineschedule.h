#pragma once

#include <QtGlobal>

#include <algorithm>

// When a line that the tap sends on has sent what it was given: bytes handed over while it is
// still busy go out after those before them, a byte time each.
class LineSchedule
{
public:
    // byteNs: how long a byte takes on the line; 0 for a line that takes no time.
    explicit LineSchedule(qint64 byteNs)
        : m_byteNs(byteNs)
    {}

    // count bytes handed over at nowNs; returns when their last has left the line.
    qint64 send(qint64 nowNs, qsizetype count)
    {
        m_freeNs = std::max(m_freeNs, nowNs) + m_byteNs * count;
        return m_freeNs;
    }

private:
    qint64 m_byteNs;
    qint64 m_freeNs = 0;
};
