/*
 * Joins each read to the bytes left from the last and cuts off whole telegrams: after 3 bytes, 6
 * more give two telegrams and leave one.
 */
#include "telegramframer.h"

QList<QByteArray> TelegramFramer::feed(const QByteArray &bytes, qint64 nowMs)
{
    m_dropped.clear();
    if (!m_partial.isEmpty() && nowMs - m_lastByteMs > m_resyncPauseMs) {
        m_dropped = m_partial;
        m_partial.clear();
    }
    if (!bytes.isEmpty())
        m_lastByteMs = nowMs;
    m_partial += bytes;

    QList<QByteArray> telegrams;
    while (m_partial.size() >= 4) {
        telegrams.append(m_partial.left(4));
        m_partial.remove(0, 4);
    }
    return telegrams;
}
