#pragma once

#include "network/telnetstream.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <thread>

// An RFC 2217 server of the test's own on 127.0.0.1, for what ser2net on a pseudo-terminal
// cannot show: a refused setting, a confirmation that never comes, a flood, a broken
// negotiation. Each connection is played by the script on a thread of its own, one at a time,
// after the offer every RFC 2217 server makes first (WILL SUPPRESS-GO-AHEAD).
class ScriptedServer
{
public:
    // What a script has to work with: the connection, and what the client said.
    class Peer
    {
    public:
        explicit Peer(int fd)
            : m_fd(fd)
        {}
        // The next events from the client, waiting up to timeoutMs for the first; empty when
        // it hung up or said nothing.
        QList<TelnetEvent> read(int timeoutMs = 2000);
        // Reads until an event that matches comes; false when none did in time.
        bool waitFor(const std::function<bool(const TelnetEvent &)> &match, int timeoutMs = 2000);
        void send(const QByteArray &bytes);
        // The COM-PORT-OPTION's reply to a request: the command plus 100, the value.
        void reply(const QByteArray &requestPayload);
        // Every data byte the client sent so far, undoubled.
        QByteArray heard;
        // Every COM-PORT-OPTION request, in order.
        QList<QByteArray> requests;

    private:
        int m_fd;
        TelnetDecoder m_decoder;
    };
    using Script = std::function<void(Peer &)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();

    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    void serve();

    Script m_script;
    int m_listener = -1;
    quint16 m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// The part of a set-up every script shares: DO COM-PORT-OPTION once asked, then the seven
// requests read. False when the client did not ask.
bool takeSetUp(ScriptedServer::Peer &peer);
