#pragma once

#include "commandline/namedline.h"
#include "common/failure.h"
#include "network/networkport.h"

#include <QString>

#include <memory>

class NetBridge;
class TComPort;

// A real serial port opened as protokoll-test opens its line, for a program that serves or
// watches it for a whole run: through the guard (locks, exclusive mode, a line another program
// holds refused with the error box's text), 8N1 without handshake, DTR and RTS as the tool
// sets them, at bitRate. Where it may not be had: the error box's report, an open failure.
Expected<std::unique_ptr<TComPort>, Failure> openHeldPort(const QString &device, int bitRate);

// A line a program holds for its run and moves the bytes of itself, through fd(): a local port
// as openHeldPort opens it, or a line another machine serves (rfc2217://, socket://), which
// the port's own note says once where it cannot set the line as asked.
class HeldLine
{
public:
    HeldLine(std::unique_ptr<TComPort> port, std::unique_ptr<NetBridge> bridge);
    HeldLine(HeldLine &&) noexcept;
    HeldLine &operator=(HeldLine &&) noexcept;
    ~HeldLine();

    int fd() const;

private:
    std::unique_ptr<TComPort> m_port;
    std::unique_ptr<NetBridge> m_bridge;
};
Expected<HeldLine, Failure> holdLine(const NamedLine &line, int bitRate,
                                     int connectTimeoutMs = NetworkPort::kDefaultConnectTimeoutMs,
                                     const TlsFiles &tls = {});
