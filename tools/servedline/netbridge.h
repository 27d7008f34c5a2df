#pragma once

#include "common/failure.h"
#include "link/comsettings.h"
#include "network/netaddress.h"
#include "network/networkport.h"

#include <QThread>

#include <functional>
#include <memory>

// A line another machine serves, held for a whole run by a program that moves the bytes
// itself through a descriptor (the tap): the connection lives on a thread of its own, and its
// data comes and goes through one end of a socket pair, the other end being fd(). The
// connection breaking hangs that end up, as a line that goes does.
class NetBridge
{
public:
    // Connects and sets the line as an exchange's open does, and fails as it does.
    static Expected<std::unique_ptr<NetBridge>, Failure>
    open(const NetAddress &address, const TComSettings &settings,
         const std::function<void(const QString &)> &note,
         int connectTimeoutMs = NetworkPort::kDefaultConnectTimeoutMs, const TlsFiles &tls = {});
    ~NetBridge();
    NetBridge(const NetBridge &) = delete;
    NetBridge &operator=(const NetBridge &) = delete;

    // Ours to read and write, without blocking.
    int fd() const { return m_ours; }

private:
    NetBridge() = default;

    int m_ours = -1;
    int m_bridged = -1; // the connection's thread's end
    std::unique_ptr<QThread> m_thread;
};
