/*
 * Hands over an open port that the caller then owns, or turns whatever setPort or OpenPort throws
 * into a returned failure.
 */
#include "heldport.h"

#include "link/comsettings.h"
#include "link/tcomport.h"

Expected<std::unique_ptr<TComPort>, Failure> openHeldPort(const QString &device, int bitRate)
{
    auto port = std::make_unique<TComPort>(QList<PortEntry>{});
    TComSettings settings;
    // The default rate keeps its own setting; any other goes in as a custom one.
    if (bitRate != settings.bitsPerSecond()) {
        settings.BaudRate = TBaudRate::brCustom;
        settings.CustomBaudRate = bitRate;
    }
    port->setSettings(settings);
    try {
        port->setPort(device);
        port->OpenPort();
    } catch (...) {
        return Unexpected{Failure(ExitStatus::OpenFailure, reportOf(std::current_exception()))};
    }
    return port;
}
