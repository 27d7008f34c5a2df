/*
 * Pairs the requests made for a set of line settings with the server's replies by index:
 * m_requests and m_confirmed have equal length, and an empty optional marks a request still
 * unanswered. ask() refills both lists, so replies stored earlier no longer count.
 */
#include "lineconfirmations.h"

#include "telnetstream.h"

QByteArray LineConfirmations::ask(const TComSettings &settings)
{
    m_requests = lineRequestsFor(settings);
    m_confirmed = QList<std::optional<QByteArray>>(m_requests.size());
    QByteArray all;
    for (const LineRequest &request : std::as_const(m_requests))
        all += Telnet::subnegotiation(Telnet::kComPortOption, request.payload());
    return all;
}

void LineConfirmations::take(const QByteArray &replyPayload)
{
    if (const auto answered = answeredRequest(m_requests, replyPayload))
        m_confirmed[*answered] = replyPayload.mid(1);
}

QStringList LineConfirmations::unconfirmedSettings() const
{
    QStringList missing;
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        if (!m_requests[i].isModemLine() && !m_confirmed[i])
            missing << settingName(m_requests[i].setting);
    }
    return missing;
}

bool LineConfirmations::modemLinesConfirmed() const
{
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        if (m_requests[i].isModemLine() && !m_confirmed[i])
            return false;
    }
    // Also true when nothing has been asked, so a caller checks asked() first.
    return true;
}

std::optional<std::pair<QString, QString>> LineConfirmations::firstSetOtherwise() const
{
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        const LineRequest &request = m_requests[i];
        // An unanswered request is no mismatch here; unconfirmedSettings() lists those.
        if (request.isModemLine() || !m_confirmed[i] || *m_confirmed[i] == request.value)
            continue;
        return std::pair(settingText(request.setting, *m_confirmed[i]),
                         settingText(request.setting, request.value));
    }
    return std::nullopt;
}
