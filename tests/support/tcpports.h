#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QThread>
#include <QtGlobal>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A listener of the test's own on 127.0.0.1, on a port the system gave it, that takes no
// connection unless the test accepts one: the kernel completes a connection for it and queues
// it, up to backlog.
struct LoopbackListener
{
    int fd = -1;
    quint16 port = 0;

    explicit LoopbackListener(int backlog = 4, int flags = 0)
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0))
    {
        sockaddr_in address = loopback(0);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(fd, backlog) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd); }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
};

// A port on 127.0.0.1 the system has free now; a server of the test's takes it a moment later.
inline quint16 freeTcpPort()
{
    return LoopbackListener().port;
}

// Whether something listens on 127.0.0.1:port, from the kernel's table: a connection to look
// would be a client to the server, which opens its line for it.
inline bool listeningOn(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// Until a server the test started listens on every one of ports, while it runs.
inline bool listensWithin(const QProcess &server, const QList<quint16> &ports, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs && server.state() == QProcess::Running) {
        if (std::all_of(ports.cbegin(), ports.cend(), listeningOn))
            return true;
        QThread::msleep(5);
    }
    return false;
}
