#include "portscan.h"

#include "process/folderentries.h"
#include "process/smallfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <climits>
#include <utility>

#include <unistd.h>

namespace {

QString firstLine(const QString &path)
{
    const std::optional<QByteArray> content = readSmallFile(QFile::encodeName(path));
    if (!content)
        return {};
    const qsizetype end = content->indexOf('\n');
    return QString::fromUtf8(end < 0 ? *content : content->first(end)).trimmed();
}

// What a USB device says of itself, each attribute from the nearest parent of the tty's
// device that has it; all empty for a port on another bus.
struct UsbAttributes
{
    QString product;   // "FT232R USB UART"
    QString idVendor;  // "0403"
    QString idProduct; // "6001"
    QString serial;    // "A50285BI"
};

UsbAttributes usbAttributesOf(const QString &devicePath)
{
    UsbAttributes found;
    const std::pair<const char *, QString *> wanted[] = {{"product", &found.product},
                                                         {"idVendor", &found.idVendor},
                                                         {"idProduct", &found.idProduct},
                                                         {"serial", &found.serial}};
    QDir dir(QFileInfo(devicePath).canonicalFilePath());
    for (int depth = 0; depth < 6 && !dir.isRoot(); ++depth) {
        for (const auto &[name, value] : wanted) {
            if (value->isEmpty())
                *value = firstLine(dir.filePath(QLatin1String(name)));
        }
        if (!dir.cdUp())
            break;
    }
    return found;
}

// The driver of a tty's device. The serial core puts a port and a controller device of its
// own (bus serial-base, drivers "port" and "ctrl") between a UART's tty and the device that
// its driver (serial, for an 8250 on the PnP bus) serves: that one is the driver meant.
QString driverOf(const QString &device)
{
    QDir dir(QFileInfo(device).canonicalFilePath());
    for (int level = 0; level < 4 && !dir.isRoot(); ++level) {
        const QString driver =
            QFileInfo(dir.filePath(QStringLiteral("driver"))).canonicalFilePath();
        if (!driver.contains(QLatin1String("/bus/serial-base/")))
            return QFileInfo(driver).fileName();
        if (!dir.cdUp())
            break;
    }
    return {};
}

AdapterDetails adapterOf(const QString &sysEntry, const UsbAttributes &usb)
{
    const QString device = sysEntry + QStringLiteral("/device");
    AdapterDetails details;
    if (!usb.idVendor.isEmpty() && !usb.idProduct.isEmpty())
        details.usbId = usb.idVendor + u':' + usb.idProduct;
    details.serialNumber = usb.serial;
    details.driver = driverOf(device);
    bool ok = false;
    const int latency = firstLine(device + QStringLiteral("/latency_timer")).toInt(&ok);
    if (ok)
        details.latencyTimerMs = latency;
    return details;
}

std::optional<PortKind> hardwareKind(const QString &name, const QString &sysEntry)
{
    if (name.startsWith(QLatin1String("ttyS"))) {
        // The 8250 driver makes placeholder nodes for UARTs that are not there; it reports
        // their type as 0, unknown.
        const QString type = firstLine(sysEntry + QStringLiteral("/type"));
        if (type == QLatin1String("0"))
            return std::nullopt;
        return PortKind::Uart;
    }
    if (name.startsWith(QLatin1String("ttyUSB")))
        return PortKind::UsbSerial;
    if (name.startsWith(QLatin1String("ttyACM")))
        return PortKind::UsbModem;
    return PortKind::OtherSerial;
}

void scanHardware(const QString &sysClassTty, const QString &devDir, QList<PortCandidate> &out)
{
    const QByteArray sys = QFile::encodeName(sysClassTty);
    // Consoles, pseudo-terminals and the like have no device behind them. The kernel keeps
    // them under devices/virtual, which one read of that folder names: a look at each one's
    // device link (some seventy on any system) takes half a millisecond, twice that at a
    // program's start.
    QSet<QByteArray> virtualTtys;
    for (const FolderEntry &entry : folderEntries(sys + "/../../devices/virtual/tty"))
        virtualTtys.insert(entry.name);
    for (const FolderEntry &entry : folderEntries(sys)) {
        if (virtualTtys.contains(entry.name) ||
            ::access((sys + '/' + entry.name + "/device").constData(), F_OK) != 0)
            continue;
        // A tty without its node (a container, a udev rule that renamed it) cannot be opened;
        // listing it would shift the number of every port after it.
        const QString name = QFile::decodeName(entry.name);
        const QString devicePath = QDir(devDir).filePath(name);
        if (!QFileInfo::exists(devicePath))
            continue;
        const QString sysEntry = QDir(sysClassTty).filePath(name);
        const auto kind = hardwareKind(name, sysEntry);
        if (!kind)
            continue;
        const UsbAttributes usb = usbAttributesOf(sysEntry + QStringLiteral("/device"));
        out.append({name, devicePath, *kind,
                    usb.product.isEmpty() ? kindDescription(*kind) : usb.product,
                    adapterOf(sysEntry, usb)});
    }
}

// A pseudo-terminal another user made is theirs: listing it would only lead to code 5.
bool mayOpen(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

void scanVirtual(const QString &dir, PortKind kind, QList<PortCandidate> &out)
{
    if (dir.isEmpty())
        return;
    const QByteArray folder = QFile::encodeName(QDir(dir).absolutePath());
    for (const FolderEntry &entry : folderEntries(folder)) {
        if (!entry.isLink || !entry.name.startsWith("tty"))
            continue;
        const QByteArray path = folder + '/' + entry.name;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (n <= 0)
            continue;
        QString target = QFile::decodeName(QByteArray(buffer, n));
        if (QDir::isRelativePath(target))
            target = QDir::cleanPath(QFile::decodeName(folder) + u'/' + target);
        if (!isPseudoTerminalPath(target) || !QFileInfo::exists(target) || !mayOpen(target))
            continue;
        const QString name = QFile::decodeName(entry.name);
        out.append({name, QDir(dir).filePath(name), kind,
                    QStringLiteral("%1 (%2)").arg(kindDescription(kind), target)});
    }
}

} // namespace

QList<PortCandidate> scanPorts(const QString &sysClassTty, const QString &devDir,
                               const QString &userPorts)
{
    QList<PortCandidate> found;
    scanHardware(sysClassTty, devDir, found);
    scanVirtual(devDir, PortKind::Virtual, found);
    scanVirtual(userPorts, PortKind::UserVirtual, found);
    return found;
}

std::optional<int> latencyTimerOf(const QString &devicePath, const QString &sysClassTty)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(devicePath).constData(), resolved))
        return std::nullopt;
    const QString name = QFileInfo(QFile::decodeName(resolved)).fileName();
    bool ok = false;
    const int latency =
        firstLine(sysClassTty + u'/' + name + QStringLiteral("/device/latency_timer")).toInt(&ok);
    return ok ? std::optional<int>(latency) : std::nullopt;
}

QList<PortEntry> systemPorts()
{
    return numberPorts(
        scanPorts(QStringLiteral("/sys/class/tty"), QStringLiteral("/dev"), userPortDir()));
}
