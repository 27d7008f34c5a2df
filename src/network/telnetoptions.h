#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <optional>
#include <utility>

// The telnet options of one connection as RFC 1143 keeps them: what we asked for, what is in
// force both ways, and the answer each of the server's commands gets. This client speaks binary
// data and no go-aheads both ways, and the COM-PORT-OPTION from its side; everything else is
// refused once, so that no two peers loop. A new connection starts with a new instance.
class TelnetOptions
{
public:
    // What the server's WILL, WONT, DO or DONT of option is answered with: nothing where it
    // answers a request of ours or asks for what is already so; only a change of a mode in
    // force is acknowledged.
    QByteArray answer(char verb, quint8 option);
    // Asks for each of wanted (WILL or DO, and the option) that is not asked for yet, in one.
    QByteArray request(const QList<std::pair<char, quint8>> &wanted);

    // Whether the mode is in force: WILL, we do it; DO, the server does.
    bool inForce(char verb, quint8 option) const;
    // The server's DO or DONT COM-PORT-OPTION: whether it sets the line; none before it said.
    std::optional<bool> serverSetsLine() const { return m_serverSetsLine; }

private:
    QSet<quint8> m_willSent, m_doSent, m_wontSent, m_dontSent; // said to the server
    QSet<quint8> m_willAgreed, m_doAgreed; // of those, the modes in force both ways
    std::optional<bool> m_serverSetsLine;
};
