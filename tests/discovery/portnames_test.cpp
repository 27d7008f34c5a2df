/*
 * Tests the way from the system's tty entries to the numbered COM list: scanPorts collects
 * candidates from a sysfs folder, a device folder and an optional folder of the user's, and
 * numberPorts sorts them and hands out the names. FakeSystem builds those folders in a temporary
 * directory, and PseudoTerminal supplies real terminals for links to point at. A port has to be
 * discarded before numbering, or it would shift the names of the ports behind it. latencyTimerOf
 * is tried on the same made-up tree.
 */
#include "discovery/portnames.h"
#include "discovery/portscan.h"

#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(PortName, OnlyCom1ToCom96AreNames)
{
    EXPECT_EQ(portNumber("COM1"), 1);
    EXPECT_EQ(portNumber("COM96"), 96);
    // COM0 and COM97 lie just outside the range; the others have a number with a leading zero,
    // lower case, no number, a trailing blank or another prefix.
    for (const char *name : {"COM0", "COM97", "COM01", "com1", "COM", "COM1 ", "ttyS0"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(portNumber(QString::fromLatin1(name)));
    }
    EXPECT_EQ(portName(12), QString("COM12"));
}

TEST(NumberPorts, UartsComeFirstThenUsbThenOthersThenVirtualEachByNumber)
{
    // Shuffled on purpose, with two-digit numbers ahead of one-digit ones. Sorted as text, ttyS10
    // would come before ttyS2 and ttyUSB10 before ttyUSB2; the numbers in the names have to be
    // compared as numbers. USB modems rank behind USB serial adapters, whatever their number.
    const QList<PortCandidate> scanned = {
        {"ttyV0", "/dev/ttyV0", PortKind::Virtual, "virtual port"},
        {"ttyACM0", "/dev/ttyACM0", PortKind::UsbModem, "Arduino"},
        {"ttyUSB10", "/dev/ttyUSB10", PortKind::UsbSerial, "FT232R USB UART"},
        {"ttyAMA0", "/dev/ttyAMA0", PortKind::OtherSerial, "serial port"},
        {"ttyS10", "/dev/ttyS10", PortKind::Uart, "built-in serial port"},
        {"ttyUSB2", "/dev/ttyUSB2", PortKind::UsbSerial, "CP2102"},
        {"ttyS2", "/dev/ttyS2", PortKind::Uart, "built-in serial port"},
    };
    const QList<PortEntry> expected = {
        {"COM1", "/dev/ttyS2", "built-in serial port", PortKind::Uart},
        {"COM2", "/dev/ttyS10", "built-in serial port", PortKind::Uart},
        {"COM3", "/dev/ttyUSB2", "CP2102", PortKind::UsbSerial},
        {"COM4", "/dev/ttyUSB10", "FT232R USB UART", PortKind::UsbSerial},
        {"COM5", "/dev/ttyACM0", "Arduino", PortKind::UsbModem},
        {"COM6", "/dev/ttyAMA0", "serial port", PortKind::OtherSerial},
        {"COM7", "/dev/ttyV0", "virtual port", PortKind::Virtual},
    };
    EXPECT_EQ(numberPorts(scanned), expected);
}

TEST(NumberPorts, NoMoreThanNinetySixPortsGetANumber)
{
    QList<PortCandidate> many;
    for (int i = 0; i < 120; ++i)
        many.append({QString("ttyUSB%1").arg(i), QString("/dev/ttyUSB%1").arg(i),
                     PortKind::UsbSerial, "adapter"});
    const QList<PortEntry> entries = numberPorts(many);
    ASSERT_EQ(entries.size(), 96);
    EXPECT_EQ(entries.last().name, QString("COM96"));
    // Counting starts at ttyUSB0, so the 96th port is ttyUSB95. The 24 behind it are dropped, not
    // given higher numbers.
    EXPECT_EQ(entries.last().devicePath, QString("/dev/ttyUSB95"));
}

// A made-up /sys/class/tty and /dev: what the kernel shows, without touching a real port.
struct FakeSystem
{
    // The whole tree is deleted with this object, so its paths are good only while the FakeSystem
    // lives.
    QTemporaryDir root;
    QString sys() const { return root.filePath("sys/class/tty"); }
    QString dev() const { return root.filePath("dev"); }

    // Lays out one USB adapter. The product text lies in the folder 1-1, two levels above ttyUSB0,
    // so a scan that starts at the tty's device link has to climb to find the description.
    FakeSystem()
    {
        QDir().mkpath(sys());
        QDir().mkpath(dev());
        QDir().mkpath(root.filePath("devices/usb1/1-1"));
        write(root.filePath("devices/usb1/1-1/product"), "FT232R USB UART\n");
        QDir().mkpath(root.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"));
    }
    // The folder must exist already, and an existing file is overwritten. The ASSERT leaves only
    // this function, so a caller carries on after a failure.
    static void write(const QString &path, const QByteArray &text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Only names the folder; a test that wants it to exist has to create it.
    QString userPorts() const { return root.filePath("run/user/1000/protokoll-test"); }

    // Adds one tty to the fake sysfs and, unless withNode is false, an ordinary file for its node.
    // An empty deviceTarget leaves out the device link, as for a console, and a null type leaves
    // out the type file, as for the USB ports here.
    void tty(const QString &name, const QString &deviceTarget, const char *type = nullptr,
             bool withNode = true)
    {
        const QString entry = QDir(sys()).filePath(name);
        QDir().mkpath(entry);
        if (!deviceTarget.isEmpty())
            QFile::link(deviceTarget, entry + "/device");
        if (type)
            write(entry + "/type", type);
        if (withNode)
            write(QDir(dev()).filePath(name), {});
    }
};

TEST(ScanPorts, FindsHardwarePortsAndSkipsPlaceholdersAndConsoles)
{
    FakeSystem fake;
    fake.tty("ttyS0", fake.root.filePath("devices"), "4\n");
    fake.tty("ttyS1", fake.root.filePath("devices"), "0\n"); // placeholder
    fake.tty("tty0", {});                                    // a console
    // What the kernel lists under devices/virtual is no port, whatever its folder holds.
    fake.tty("ttyS2", fake.root.filePath("devices"), "4\n");
    // ttyS2 otherwise looks just like ttyS0, with a device link and type 4, so this folder alone
    // is what rules it out.
    QDir().mkpath(fake.root.filePath("sys/devices/virtual/tty/ttyS2"));
    fake.tty("ttyUSB0", fake.root.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"));

    const QList<PortEntry> ports = numberPorts(scanPorts(fake.sys(), fake.dev()));
    // ttyUSB0 is COM2 although three entries were skipped: they use up no number.
    const QList<PortEntry> expected = {
        {"COM1", QDir(fake.dev()).filePath("ttyS0"), "built-in serial port", PortKind::Uart},
        {"COM2", QDir(fake.dev()).filePath("ttyUSB0"), "FT232R USB UART", PortKind::UsbSerial},
    };
    EXPECT_EQ(ports, expected);
}

TEST(LatencyTimer, IsTheAdaptersOwnUnderAnyNameOfItsNodeAndNoneForALineWithout)
{
    FakeSystem fake;
    fake.tty("ttyUSB0", fake.root.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"));
    fake.tty("ttyS0", fake.root.filePath("devices"), "4\n");
    FakeSystem::write(fake.root.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer"), "16\n");
    // A name in /dev/serial/by-id reaches the same adapter.
    const QString byId = fake.root.filePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    ASSERT_TRUE(QFile::link(QDir(fake.dev()).filePath("ttyUSB0"), byId));

    EXPECT_EQ(latencyTimerOf(QDir(fake.dev()).filePath("ttyUSB0"), fake.sys()), 16);
    // The link's own name has no entry in sysfs, so it has to be followed to ttyUSB0 first.
    EXPECT_EQ(latencyTimerOf(byId, fake.sys()), 16);
    EXPECT_EQ(latencyTimerOf(QDir(fake.dev()).filePath("ttyS0"), fake.sys()), std::nullopt);
    // A path that does not exist gives no value, just like a line without the timer file.
    EXPECT_EQ(latencyTimerOf(fake.root.filePath("gone"), fake.sys()), std::nullopt);
}

TEST(ScanPorts, VirtualPortsAreLinksToPseudoTerminalsAndNothingElse)
{
    FakeSystem fake;
    PseudoTerminal pty;
    QDir dev(fake.dev());
    ASSERT_TRUE(QFile::link(pty.portPath(), dev.filePath("ttyV0")));
    ASSERT_TRUE(QFile::link("/dev/pts/999999", dev.filePath("ttyV1"))); // dangling
    ASSERT_TRUE(QFile::link("/dev/null", dev.filePath("ttyNull")));
    // Its target would do, as ttyV0 shows; the count of two ports below holds only if the name
    // keeps it out.
    ASSERT_TRUE(QFile::link(pty.portPath(), dev.filePath("notatty")));
    // A link may name its target relative to its own folder, as udev's links do.
    PseudoTerminal relative;
    // The link stores this relative text, which resolves from the fake dev folder and not from the
    // test's working directory.
    ASSERT_EQ(::symlink(dev.relativeFilePath(relative.portPath()).toLocal8Bit().constData(),
                        dev.filePath("ttyV2").toLocal8Bit().constData()),
              0);

    const QList<PortEntry> ports = numberPorts(scanPorts(fake.sys(), fake.dev()));
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0].name, QString("COM1"));
    EXPECT_EQ(ports[0].devicePath, dev.filePath("ttyV0"));
    EXPECT_TRUE(ports[0].description.startsWith("virtual port"))
        << ports[0].description.toStdString();
    EXPECT_EQ(ports[1].devicePath, dev.filePath("ttyV2"));
    // The description gives the terminal's portPath(), although the link holds the relative form.
    EXPECT_EQ(ports[1].description, "virtual port (" + relative.portPath() + ")");
}

TEST(ScanPorts, LinksInTheUsersRuntimeFolderComeAfterTheOnesInDev)
{
    FakeSystem fake;
    PseudoTerminal mine, inDev, secondOfMine;
    ASSERT_TRUE(QDir().mkpath(fake.userPorts()));
    ASSERT_TRUE(QFile::link(mine.portPath(), fake.userPorts() + "/ttyV0"));
    ASSERT_TRUE(QFile::link(secondOfMine.portPath(), fake.userPorts() + "/ttyV1"));
    // The highest number of the three links, yet it is listed ahead of ttyV0 and ttyV1: the folder
    // counts before the number.
    ASSERT_TRUE(QFile::link(inDev.portPath(), fake.dev() + "/ttyV9"));
    fake.tty("ttyUSB0", fake.root.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"));

    const struct
    {
        const char *meaning;
        QString userPortDir;
        QStringList devices;
    } rows[] = {
        {"hardware, then /dev links, then the runtime folder's",
         fake.userPorts(),
         {fake.dev() + "/ttyUSB0", fake.dev() + "/ttyV9", fake.userPorts() + "/ttyV0",
          fake.userPorts() + "/ttyV1"}},
        {"no runtime folder at all", {}, {fake.dev() + "/ttyUSB0", fake.dev() + "/ttyV9"}},
        {"a runtime folder that does not exist",
         fake.root.filePath("run/user/4242/protokoll-test"),
         {fake.dev() + "/ttyUSB0", fake.dev() + "/ttyV9"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const QList<PortEntry> ports =
            numberPorts(scanPorts(fake.sys(), fake.dev(), row.userPortDir));
        QStringList devices;
        for (const PortEntry &port : ports)
            devices << port.devicePath;
        EXPECT_EQ(devices, row.devices);
        // The last name equals the count, COM4 for four devices, so the numbering has no gap.
        EXPECT_EQ(ports.last().name, portName(int(row.devices.size())));
    }
}

TEST(ScanPorts, TtyWithoutItsNodeInDevShiftsNoNumber)
{
    FakeSystem fake;
    // Renamed by a udev rule, or a container without the node: sysfs still has the tty.
    fake.tty("ttyS0", fake.root.filePath("devices"), "4\n", false);
    fake.tty("ttyS1", fake.root.filePath("devices"), "4\n");
    fake.tty("ttyUSB0", fake.root.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"), nullptr, false);
    fake.tty("ttyUSB1", fake.root.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"));

    // Four ttys are in sysfs but only two have nodes. Numbered before that check, ttyS1 would be
    // COM2 and ttyUSB1 COM4.
    const QList<PortEntry> ports = numberPorts(scanPorts(fake.sys(), fake.dev()));
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0],
              (PortEntry{"COM1", fake.dev() + "/ttyS1", "built-in serial port", PortKind::Uart}));
    EXPECT_EQ(ports[1].name, QString("COM2"));
    EXPECT_EQ(ports[1].devicePath, fake.dev() + "/ttyUSB1");
}

TEST(ScanPorts, VirtualPortThisUserMayNotOpenIsLeftOut)
{
    FakeSystem fake;
    PseudoTerminal usable, closedToUs, readOnly;
    ASSERT_TRUE(QDir().mkpath(fake.userPorts()));
    ASSERT_TRUE(QFile::link(usable.portPath(), fake.userPorts() + "/ttyV0"));
    ASSERT_TRUE(QFile::link(closedToUs.portPath(), fake.dev() + "/ttyV5"));
    ASSERT_EQ(::chmod(closedToUs.portPath().toLocal8Bit().constData(), 0), 0);
    // One the user may read but not write: a port is opened for both.
    ASSERT_TRUE(QFile::link(readOnly.portPath(), fake.dev() + "/ttyV6"));
    ASSERT_EQ(::chmod(readOnly.portPath().toLocal8Bit().constData(), 0444), 0);
    const bool root = ::getuid() == 0;
    // Root may open anything, so the scan runs as nobody, who owns the usable one.
    if (root) {
        // Gives the terminal to user 65534; the -1 leaves its group alone.
        ASSERT_EQ(::chown(usable.portPath().toLocal8Bit().constData(), 65534, -1), 0);
    }
    ::chmod(fake.root.path().toLocal8Bit().constData(), 0755);

    // Runs in a child process, so giving up root does not touch the rest of the run. The group
    // goes first, since a process that is no longer root may not change it. The chmod to 0755
    // before this matters too: a temporary folder is open to its creator alone, and the other user
    // could not enter it. Exit code 3 means the switch of user failed, 4 that the list was wrong.
    EXPECT_EXIT(
        {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            const QList<PortEntry> ports =
                numberPorts(scanPorts(fake.sys(), fake.dev(), fake.userPorts()));
            const bool onlyUsable =
                ports.size() == 1 && ports[0].devicePath == fake.userPorts() + "/ttyV0";
            ::_exit(onlyUsable ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
