#include "heldport.h"

#include "link/comsettings.h"
#include "link/ecomport.h"
#include "link/tcomport.h"

std::unique_ptr<TComPort> openHeldPort(const QString &device, int bitRate, QString *error)
{
    auto port = std::make_unique<TComPort>(QList<PortEntry>{});
    TComSettings settings;
    if (bitRate != settings.bitsPerSecond()) {
        settings.BaudRate = TBaudRate::brCustom;
        settings.CustomBaudRate = bitRate;
    }
    port->setSettings(settings);
    try {
        port->setPort(device);
        port->OpenPort();
    } catch (const EComPort &failure) {
        *error = failure.detail().isEmpty() ? failure.message()
                                            : failure.message() + u'\n' + failure.detail();
        return nullptr;
    } catch (const std::exception &failure) {
        *error = QString::fromLocal8Bit(failure.what());
        return nullptr;
    }
    return port;
}
