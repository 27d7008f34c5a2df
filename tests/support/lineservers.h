#pragma once

#include "ser2net.h"

#include <QProcess>
#include <QString>

#include <memory>

// The servers a lab puts in front of a serial line, each started by the test on 127.0.0.1 on
// a port the system had free, serving the device path it is given; never a system service.
class LineServer
{
public:
    enum class Kind {
        Ser2NetTelnet, // ser2net's telnet(rfc2217) accepter
        Ser2NetRaw,    // ser2net's plain tcp accepter
        Gensiot,       // gensio's own RFC 2217 accepter, gensiot --server
        PySerial,      // pyserial's PortManager behind a socket
        Socat,         // socat's TCP listener: the line's bytes and nothing else
    };

    static QString name(Kind kind);
    // Why this server cannot run here (its program is not installed), or empty.
    static QString missing(Kind kind);

    LineServer(Kind kind, const QString &device);
    ~LineServer();
    LineServer(const LineServer &) = delete;
    LineServer &operator=(const LineServer &) = delete;

    bool started() const { return m_started; }
    // "rfc2217://127.0.0.1:40123", or socket:// for a server that speaks no telnet.
    QString url() const;
    QString log();
    // Until it listens.
    bool ready(int timeoutMs = 5000) const;

private:
    Kind m_kind;
    quint16 m_port = 0;
    std::unique_ptr<Ser2Net> m_ser2net;
    QProcess m_process;
    bool m_started = false;
};
