/*
 * Finds the machine's serial lines and gives them COM names. Outside Windows, systemPorts has
 * scanPorts collect hardware from sysfs and links to pseudo-terminals from two folders, then
 * numberPorts sorts the candidates and numbers them. A number is a place in that sorted list, so a
 * port that appears or vanishes can shift the ones after it. On Windows the system's own names are
 * kept. A source that cannot be read adds no ports and raises no error.
 */
#include "portnames.h"

#include "folderentries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <QSerialPortInfo>
#endif

namespace {

// One or two digits without a leading zero: COM7 and COM99 match, COM0, COM07 and COM100 do not.
// portNumber applies the range limits afterwards.
const QRegularExpression kComName(QStringLiteral("^COM([1-9][0-9]?)$"));
// The lazy stem leaves all trailing digits to the second group: ttyS10 splits into ttyS and 10,
// and a name without digits gets an empty second group.
const QRegularExpression kTrailingNumber(QStringLiteral("^(.*?)([0-9]*)$"));
const QRegularExpression kPseudoTerminal(QStringLiteral("^/dev/pts/[0-9]+$"));

// A file that cannot be opened gives the same empty string as an empty one, so callers can probe
// for attributes that may not exist.
QString firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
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

// The pointers in the table lead into the result, so filling them fills it. A value once found is
// not replaced, which keeps a hub further up from overwriting the adapter's own product name.
UsbAttributes usbAttributesOf(const QString &devicePath)
{
    UsbAttributes found;
    const std::pair<const char *, QString *> wanted[] = {{"product", &found.product},
                                                         {"idVendor", &found.idVendor},
                                                         {"idProduct", &found.idProduct},
                                                         {"serial", &found.serial}};
    // The path under /sys/class runs through links. Resolving it first makes cdUp climb the real
    // device tree instead of the class folder.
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

AdapterDetails adapterOf(const QString &sysEntry, const UsbAttributes &usb)
{
    const QString device = sysEntry + QStringLiteral("/device");
    AdapterDetails details;
    // Half an ID is of no use, so both parts must be there: 0403 and 6001 give "0403:6001".
    if (!usb.idVendor.isEmpty() && !usb.idProduct.isEmpty())
        details.usbId = usb.idVendor + u':' + usb.idProduct;
    details.serialNumber = usb.serial;
    // The driver entry is a link, and the last part of its target is the driver's name. Without
    // the link the path resolves to nothing and the name stays empty.
    details.driver =
        QFileInfo(QFileInfo(device + QStringLiteral("/driver")).canonicalFilePath()).fileName();
    bool ok = false;
    // Where a device has no latency_timer, the empty text fails to convert and the field is left
    // untouched, so a missing value is not mistaken for 0 ms.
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
        // Only a type that reads "0" rules the port out; if the type cannot be read, the port
        // stays listed as a UART.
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

QString describe(PortKind kind, const QString &product)
{
    if (!product.isEmpty())
        return product;
    // There is no default case, so a compiler can warn here when a new kind is added.
    switch (kind) {
    case PortKind::Uart:
        return QStringLiteral("built-in serial port");
    case PortKind::UsbSerial:
        return QStringLiteral("USB serial adapter");
    case PortKind::UsbModem:
        return QStringLiteral("USB modem");
    case PortKind::OtherSerial:
        return QStringLiteral("serial port");
    case PortKind::Virtual:
    case PortKind::UserVirtual:
        break;
    }
    return QStringLiteral("virtual port");
}

void scanHardware(const QString &sysClassTty, const QString &devDir, QList<PortCandidate> &out)
{
    const QByteArray sys = QFile::encodeName(sysClassTty);
    for (const FolderEntry &entry : folderEntries(sys)) {
        // Consoles, pseudo-terminals and the like have no device behind them.
        if (::access((sys + '/' + entry.name + "/device").constData(), F_OK) != 0)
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
        out.append(
            {name, devicePath, *kind, describe(*kind, usb.product), adapterOf(sysEntry, usb)});
    }
}

// A pseudo-terminal another user made is theirs: listing it would only lead to code 5.
bool mayOpen(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

// Takes links named tty... that lead to an existing pseudo-terminal we may open; plain device
// nodes are left to scanHardware. The candidate keeps the link's path, because the number of the
// terminal behind it can change from one run to the next.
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
        // readlink writes no terminating zero, so the length it returns is what bounds the text
        // below.
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (n <= 0)
            continue;
        QString target = QFile::decodeName(QByteArray(buffer, n));
        // A relative target counts from the link's own folder: ../pts/3 in /dev/x becomes
        // /dev/pts/3. Without the clean-up the ".." would keep it from matching the pattern.
        if (QDir::isRelativePath(target))
            target = QDir::cleanPath(QFile::decodeName(folder) + u'/' + target);
        if (!kPseudoTerminal.match(target).hasMatch() || !QFileInfo::exists(target) ||
            !mayOpen(target))
            continue;
        const QString name = QFile::decodeName(entry.name);
        out.append({name, QDir(dir).filePath(name), kind,
                    QStringLiteral("virtual port (%1)").arg(target)});
    }
}

// Sorts "ttyS10" after "ttyS2": by the kind, then the name's stem, then its number.
auto orderKey(const PortCandidate &c)
{
    // ttyS2 and ttyS10 share the stem ttyS and compare as 2 and 10. A name without digits gets -1
    // and so comes before the same stem with 0. The full name comes last to separate names such as
    // ttyS1 and ttyS01.
    const auto match = kTrailingNumber.match(c.deviceName);
    const QString stem = match.captured(1);
    const QString digits = match.captured(2);
    const int number = digits.isEmpty() ? -1 : digits.toInt();
    return std::make_tuple(int(c.kind), stem, number, c.deviceName);
}

} // namespace

std::optional<int> portNumber(const QString &name)
{
    const auto match = kComName.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(1).toInt();
    if (number < kFirstPortNumber || number > kLastPortNumber)
        return std::nullopt;
    return number;
}

QString portName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

QList<PortEntry> numberPorts(QList<PortCandidate> candidates)
{
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const PortCandidate &a, const PortCandidate &b) { return orderKey(a) < orderKey(b); });
    QList<PortEntry> entries;
    for (const PortCandidate &c : std::as_const(candidates)) {
        // Numbers follow the sorted order without gaps. Once kLastPortNumber is used up, the
        // remaining candidates are dropped.
        const int number = int(entries.size()) + kFirstPortNumber;
        if (number > kLastPortNumber)
            break;
        entries.append({portName(number), c.devicePath, c.description, c.kind, c.adapter});
    }
    return entries;
}

QList<PortCandidate> scanPorts(const QString &sysClassTty, const QString &devDir,
                               const QString &userPortDir)
{
    QList<PortCandidate> found;
    scanHardware(sysClassTty, devDir, found);
    scanVirtual(devDir, PortKind::Virtual, found);
    scanVirtual(userPortDir, PortKind::UserVirtual, found);
    return found;
}

namespace {

// Qt says on every call that XDG_RUNTIME_DIR is not set; that is the case this is for.
void dropRuntimeFolderWarning(QtMsgType type, const QMessageLogContext &context,
                              const QString &text)
{
    if (!isRuntimeFolderWarning(type, text))
        qt_message_output(type, context, text);
}

} // namespace

bool isRuntimeFolderWarning(QtMsgType type, const QString &text)
{
    return type == QtWarningMsg &&
           text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"));
}

QString userRuntimeDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    // Qt's own stand-in, /tmp/runtime-<user>: made with mode 0700, refused when it belongs to
    // another user. A link planted in its place is refused as well.
    const QtMessageHandler previous = qInstallMessageHandler(dropRuntimeFolderWarning);
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The message handler applies to the whole process, so it is put back right after the one call
    // that may warn.
    qInstallMessageHandler(previous);
    struct stat st
    {};
    // lstat looks at the path itself, so a link fails the folder test even when it points to a
    // folder. The owner must be the effective user.
    if (fallback.isEmpty() || ::lstat(QFile::encodeName(fallback).constData(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return fallback;
}

QString userPortDir()
{
    const QString runtime = userRuntimeDir();
    // An empty folder has to stay empty: joined with the name, it would give a path relative to
    // the current folder. scanVirtual returns at once for an empty path.
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("protokoll-test"));
}

QString kindName(PortKind kind)
{
    switch (kind) {
    case PortKind::Uart:
        return QStringLiteral("UART");
    case PortKind::UsbSerial:
        return QStringLiteral("USB adapter");
    case PortKind::UsbModem:
        return QStringLiteral("USB modem");
    case PortKind::OtherSerial:
        return QStringLiteral("serial");
    case PortKind::Virtual:
    case PortKind::UserVirtual:
        break;
    }
    return QStringLiteral("virtual");
}

QList<PortEntry> systemPorts()
{
#ifdef Q_OS_WIN
    // Windows names its ports COMn itself.
    QList<PortEntry> entries;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        // Ports whose names portNumber does not accept, by form or by range, are left out.
        if (portNumber(info.portName()))
            entries.append({info.portName(), info.systemLocation(), info.description()});
    }
    return entries;
#else
    return numberPorts(
        scanPorts(QStringLiteral("/sys/class/tty"), QStringLiteral("/dev"), userPortDir()));
#endif
}
