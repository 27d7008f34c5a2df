#pragma once

#include "comportcontrol.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

// The line settings asked of an RFC 2217 server, and its confirmations of them as they come.
class LineConfirmations
{
public:
    // Asks for every setting of settings, forgetting what was asked before: the
    // subnegotiations that ask, all in one.
    QByteArray ask(const TComSettings &settings);
    // A reply of the server's to the COM-PORT-OPTION, kept where it answers one of ours.
    void take(const QByteArray &replyPayload);

    bool asked() const { return !m_requests.isEmpty(); }
    // What is still unconfirmed of the settings proper, by name ("speed", "parity").
    QStringList unconfirmedSettings() const;
    // DTR and RTS, which a server whose port has no modem lines never confirms.
    bool modemLinesConfirmed() const;
    // The first setting the server confirmed otherwise than asked, in words: what it set, and
    // what was asked for.
    std::optional<std::pair<QString, QString>> firstSetOtherwise() const;

private:
    QList<LineRequest> m_requests;
    QList<std::optional<QByteArray>> m_confirmed; // each request's confirmed value
};
