// The ports as Windows names them: the system's own map of serial devices to COM names, which
// every driver of a serial port (a UART, a USB adapter, a modem) enters itself into.

#include "portnames.h"

#include <windows.h>

#include <algorithm>

namespace {

// "\Device\VCP0" (FTDI), "\Device\USBSER000" (CDC ACM), "\Device\Serial0": the driver's
// own name says the kind.
PortKind kindOfDevice(const QString &device)
{
    if (device.contains(QLatin1String("USBSER"), Qt::CaseInsensitive))
        return PortKind::UsbModem;
    if (device.contains(QLatin1String("VCP"), Qt::CaseInsensitive) ||
        device.contains(QLatin1String("Silabser"), Qt::CaseInsensitive) ||
        device.contains(QLatin1String("ProlificSerial"), Qt::CaseInsensitive))
        return PortKind::UsbSerial;
    if (device.startsWith(QLatin1String("\\Device\\Serial"), Qt::CaseInsensitive))
        return PortKind::Uart;
    return PortKind::OtherSerial;
}

} // namespace

QList<PortEntry> systemPorts()
{
    QList<PortEntry> entries;
    HKEY map = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &map) != ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t device[256];
        DWORD deviceLength = DWORD(std::size(device));
        wchar_t com[64];
        DWORD comBytes = sizeof com - sizeof(wchar_t);
        DWORD type = 0;
        const LONG read = ::RegEnumValueW(map, index, device, &deviceLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(com), &comBytes);
        if (read == ERROR_NO_MORE_ITEMS)
            break;
        if (read != ERROR_SUCCESS || type != REG_SZ)
            continue;
        com[comBytes / sizeof(wchar_t)] = L'\0';
        const QString name = QString::fromWCharArray(com).trimmed().toUpper();
        if (!portNumber(name))
            continue;
        const QString deviceName = QString::fromWCharArray(device, int(deviceLength));
        const PortKind kind = kindOfDevice(deviceName);
        entries.append({name,
                        QStringLiteral("\\\\.\\%1").arg(name),
                        QStringLiteral("%1 (%2)").arg(kindDescription(kind), deviceName),
                        kind,
                        {}});
    }
    ::RegCloseKey(map);
    std::sort(entries.begin(), entries.end(), [](const PortEntry &a, const PortEntry &b) {
        return *portNumber(a.name) < *portNumber(b.name);
    });
    return entries;
}
