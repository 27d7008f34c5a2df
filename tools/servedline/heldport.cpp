/*
 * Opens a line, local or served over the network, and hides the difference behind one descriptor.
 * holdLine fills one of HeldLine's two pointers and leaves the other null, and fd() reads from the
 * one that is set.
 */
#include "heldport.h"

#include "common/printline.h"
#include "link/comsettings.h"
#include "link/tcomport.h"
#include "netbridge.h"
#include "network/netaddress.h"

namespace {

// The tool's line settings at bitRate.
TComSettings settingsAt(int bitRate)
{
    TComSettings settings;
    // The default rate leaves the settings untouched; another is passed as a custom rate.
    if (bitRate != settings.bitsPerSecond()) {
        settings.BaudRate = TBaudRate::brCustom;
        settings.CustomBaudRate = bitRate;
    }
    return settings;
}

} // namespace

Expected<std::unique_ptr<TComPort>, Failure> openHeldPort(const QString &device, int bitRate)
{
    auto port = std::make_unique<TComPort>(QList<PortEntry>{});
    port->setSettings(settingsAt(bitRate));
    // Whatever is thrown here becomes an OpenFailure value, and the port is destroyed on return.
    try {
        port->setPort(device);
        port->OpenPort();
    } catch (...) {
        return Unexpected{Failure(ExitStatus::OpenFailure, reportOf(std::current_exception()))};
    }
    return port;
}

HeldLine::HeldLine(std::unique_ptr<TComPort> port, std::unique_ptr<NetBridge> bridge)
    : m_port(std::move(port))
    , m_bridge(std::move(bridge))
{}
// Defaulted here because the header only forward-declares both classes, and unique_ptr needs the
// complete type to delete.
HeldLine::HeldLine(HeldLine &&) noexcept = default;
HeldLine &HeldLine::operator=(HeldLine &&) noexcept = default;
HeldLine::~HeldLine() = default;

int HeldLine::fd() const
{
    // Not to be called on a moved-from HeldLine, where both pointers are null.
    return m_bridge ? m_bridge->fd() : m_port->handle();
}

Expected<HeldLine, Failure> holdLine(const NamedLine &line, int bitRate, int connectTimeoutMs,
                                     const TlsFiles &tls)
{
    if (const NetAddress *address = line.netAddress()) {
        auto bridge = NetBridge::open(
            *address, settingsAt(bitRate), [](const QString &text) { printNote(text); },
            connectTimeoutMs, tls);
        if (!bridge)
            return Unexpected{bridge.error()};
        return HeldLine(nullptr, std::move(*bridge));
    }
    auto port = openHeldPort(line.text(), bitRate);
    if (!port)
        return Unexpected{port.error()};
    return HeldLine(std::move(*port), nullptr);
}
