/*
 * Plays the server side of a telnet connection on loopback, with a caller's script deciding what
 * is said. The constructor opens the listener and starts a thread that accepts one client at a
 * time and hands the script a Peer for it. Bytes read through the Peer pass its decoder and pile
 * up in `heard` and `requests`, which the script can inspect between waits. The destructor wakes
 * the thread through a pipe and joins it, so a script still running holds it up.
 */
#include "scriptedserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QList<TelnetEvent> ScriptedServer::Peer::read(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return {};
    char buffer[65536];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0)
        return {};
    const QList<TelnetEvent> events = m_decoder.feed(QByteArray(buffer, n));
    for (const TelnetEvent &e : events) {
        if (e.kind == TelnetEvent::Kind::Data)
            heard += e.payload;
        else if (e.kind == TelnetEvent::Kind::Subnegotiation && e.option == Telnet::kComPortOption)
            requests << e.payload;
    }
    return events;
}

// The time-out is counted in rounds of at most 10 ms: 2000 gives 201. A read that returns early
// uses up a round too, so steady traffic or a hang-up ends the wait sooner. Events after the match
// in the same batch are not offered again, though `heard` and `requests` have them.
bool ScriptedServer::Peer::waitFor(const std::function<bool(const TelnetEvent &)> &match,
                                   int timeoutMs)
{
    for (int round = 0; round < timeoutMs / 10 + 1; ++round) {
        const QList<TelnetEvent> events = read(10);
        for (const TelnetEvent &e : events) {
            if (match(e))
                return true;
        }
    }
    return false;
}

void ScriptedServer::Peer::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t n =
            ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

void ScriptedServer::Peer::reply(const QByteArray &requestPayload)
{
    QByteArray payload = requestPayload;
    // Needs a payload of at least the command byte: command 1 is answered as 101.
    payload[0] = char(quint8(payload[0]) + 100);
    send(Telnet::subnegotiation(Telnet::kComPortOption, payload));
}

ScriptedServer::ScriptedServer(Script script)
    : m_script(std::move(script))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 4);
    // The port was left at 0, so the system picked a free one, read back here.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    [[maybe_unused]] const int piped = ::pipe(m_wake);
    // Started last, since serve() uses the listener and the pipe at once.
    m_thread = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer()
{
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], "x", 1);
    m_thread.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        ::close(fd);
}

void ScriptedServer::serve()
{
    for (;;) {
        pollfd p[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The wake-up is looked at before the listener, so a client still queued at the stop is
        // not accepted.
        if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        Peer peer(fd);
        // An RFC 2217 server offers its options first, as ser2net does.
        peer.send(Telnet::command(Telnet::WILL, Telnet::kSuppressGoAhead));
        m_script(peer);
        ::close(fd);
    }
}

bool takeSetUp(ScriptedServer::Peer &peer)
{
    using namespace Telnet;
    if (!peer.waitFor([](const TelnetEvent &e) {
            return e.kind == TelnetEvent::Kind::Command && e.verb == WILL &&
                   e.option == kComPortOption;
        }))
        return false;
    peer.send(command(DO, kComPortOption));
    // The event itself does not matter: read() has stored the whole batch before the match is
    // asked.
    peer.waitFor([&](const TelnetEvent &) { return peer.requests.size() >= 7; });
    // Counted again because the requests may already have come along with the WILL, leaving no
    // further event to match.
    return peer.requests.size() >= 7;
}
