#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The tool names its ports "COM1" to "COM96", as the device's documentation does. On Linux the
// system's serial devices are numbered in a fixed order: real UARTs, USB serial adapters,
// USB modems (ACM), other serial devices, then virtual ports (links to a pseudo-terminal).

// In the order the kinds are numbered in. Virtual ports are links to a pseudo-terminal, in /dev
// or in the user's runtime folder.
enum class PortKind { Uart, UsbSerial, UsbModem, OtherSerial, Virtual, UserVirtual };

// What tells two adapters of one kind apart, where the system says it.
struct AdapterDetails
{
    QString usbId;                     // "0403:6001", vendor and product
    QString serialNumber;              // "A50285BI"
    QString driver;                    // "ftdi_sio"
    std::optional<int> latencyTimerMs; // FTDI adapters hold replies this long (16 ms unless set)

    bool operator==(const AdapterDetails &) const = default;
};

struct PortEntry
{
    QString name;        // "COM3"
    QString devicePath;  // "/dev/ttyUSB0"
    QString description; // "FT232R USB UART", "virtual port"
    PortKind kind = PortKind::OtherSerial;
    AdapterDetails adapter = {};

    bool operator==(const PortEntry &) const = default;
};

// "UART", "USB adapter", "USB modem", "serial", "virtual": the kind in a list of ports.
QString kindName(PortKind kind);
// What a port of the kind is called where it says nothing of itself: "built-in serial port",
// "USB serial adapter", "USB modem", "serial port", "virtual port".
QString kindDescription(PortKind kind);

// A serial device as the scan found it, before it has a COM name.
struct PortCandidate
{
    QString deviceName; // "ttyUSB0", the name under /dev
    QString devicePath;
    PortKind kind = PortKind::OtherSerial;
    QString description;
    AdapterDetails adapter = {};
};

constexpr int kFirstPortNumber = 1;
constexpr int kLastPortNumber = 96;

// Whether path names a pseudo-terminal's port side, /dev/pts/N: what a virtual port links to.
bool isPseudoTerminalPath(const QString &path);

// "COM7" gives 7; a name outside COM1..COM96 gives nothing.
std::optional<int> portNumber(const QString &name);
QString portName(int number);

// Orders the candidates and names them COM1, COM2, ...; more than 96 are left out.
QList<PortEntry> numberPorts(QList<PortCandidate> candidates);

// The user's runtime folder: $XDG_RUNTIME_DIR, or where that is not set, the folder of the
// user's own that Qt takes in its place (/tmp/runtime-<user>, mode 0700). Empty where neither
// can be had.
QString userRuntimeDir();
// Qt's warning that XDG_RUNTIME_DIR is unset, which the stand-in above makes needless.
bool isRuntimeFolderWarning(QtMsgType type, const QString &text);

// Where a user who may not write to /dev keeps virtual ports: protokoll-test in the user's
// runtime folder. Empty without one.
QString userPortDir();

// The ports of this system, numbered.
QList<PortEntry> systemPorts();
