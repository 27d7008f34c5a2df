#pragma once

#include <QString>

#include <optional>

// A line another machine serves, named as pyserial and labgrid name it: rfc2217://HOST:PORT
// (telnet with the COM-PORT-OPTION, which also sets the line) or socket://HOST:PORT (raw TCP,
// data only). An IPv6 address goes in brackets: rfc2217://[::1]:3333. Either through TLS, as
// ser2net's ssl accepter serves it: rfc2217+tls://HOST:PORT, socket+tls://HOST:PORT.
struct NetAddress
{
    enum class Protocol { Rfc2217, Raw };

    Protocol protocol = Protocol::Rfc2217;
    bool tls = false;
    QString host; // without brackets
    quint16 port = 0;

    // "rfc2217://bench7:3333", as it was given.
    QString url() const;
    // "bench7:3333", "[::1]:3333".
    QString hostAndPort() const;
};

// For a line through TLS: the PEM file of the CA that signs the server's certificate (the
// system's CAs where it is empty), and a certificate of ours with its key for a server that asks.
struct TlsFiles
{
    QString ca;
    QString certificate;
    QString key;
};

// Whether name is meant as a network line at all (it has a scheme), so that a mistyped one is
// refused as such and never looked for as a device.
bool looksLikeNetAddress(const QString &name);
// The address name gives; none where it is not one of the two forms, or its port is not 1 to
// 65535.
std::optional<NetAddress> netAddressOf(const QString &name);
