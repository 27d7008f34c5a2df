// The programs on the kernel's own serial drivers: the 8250 driver of a 16550A UART and the
// ftdi_sio driver of an FT232 USB adapter, in a QEMU guest whose far ends are played here.
#include "qemuguest.h"
#include "support/buttontable.h"
#include "support/processes.h"
#include "support/qtprinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// The guest's output goes into failure messages as it is.
static std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}

namespace {

// A line of the guest as the tests drive it.
struct GuestLine
{
    const char *meaning;
    QemuGuest::Line farEnd;
    QString com;    // as the guest's port list numbers it
    QString device; // in the guest
    bool uart;      // a 16550, whose modem control register is read through /dev/port
};

const GuestLine kUart{"the 8250 driver's 16550A", QemuGuest::Line::Uart0, "COM1", "/dev/ttyS0",
                      true};
const GuestLine kAdapter{"the ftdi_sio driver's FT232", QemuGuest::Line::Adapter, "COM3",
                         "/dev/ttyUSB0", false};

QString quoted(const QString &path)
{
    return u'\'' + path + u'\'';
}

// One guest for every case: a boot under software emulation takes seconds. It goes down at
// the end of the run, while the application that owns its process still stands.
class GuestEnvironment : public ::testing::Environment
{
public:
    static QemuGuest *guest()
    {
        if (!s_guest && s_whyNot.isEmpty()) {
            s_guest = QemuGuest::boot(QStringLiteral(GUEST_PARTS), &s_whyNot);
            if (s_guest) {
                std::printf("guest booted under %s in %.1f s\n",
                            s_guest->accelerator().toLocal8Bit().constData(),
                            double(s_guest->bootMs()) / 1000);
            }
        }
        return s_guest.get();
    }
    static QString whyNot() { return s_whyNot; }
    void TearDown() override { s_guest.reset(); }

private:
    static inline std::unique_ptr<QemuGuest> s_guest;
    static inline QString s_whyNot;
};
[[maybe_unused]] ::testing::Environment *const kGuestEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuestEnvironment);

class Drivers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!GuestEnvironment::guest())
            GTEST_SKIP() << GuestEnvironment::whyNot().toStdString();
    }
    static QemuGuest &guest() { return *GuestEnvironment::guest(); }

    // The device on line's far end; for the adapter, plugged in and seen by the guest.
    // protokoll-sim on the pseudo-terminal QEMU made for the line, paced at 9600 bit/s as the
    // device's own line is.
    static std::unique_ptr<SimProcess> playDevice(const GuestLine &line)
    {
        const QString pty = guest().farEnd(line.farEnd);
        Launch onItsPort;
        onItsPort.defaultLink = true; // it serves the port it is given, and links nothing
        auto device = std::make_unique<SimProcess>(
            pty, QStringList{"--device", pty, "--line-rate", "9600"}, onItsPort);
        if (!line.uart)
            waitForNode(line.device, true);
        return device;
    }
    static bool waitForNode(const QString &node, bool present)
    {
        const QString test = present ? "-e" : "! -e";
        return guest()
                   .run(QStringLiteral("for i in $(seq 200); do [ %1 %2 ] && exit 0; sleep 0.05; "
                                       "done; exit 1")
                            .arg(test, node))
                   .status == 0;
    }
};

const QString kCli = quoted(cliBinary());
const QString kProbe = quoted(QStringLiteral(LINEPROBE_BINARY));

TEST_F(Drivers, ACommandPastItsTimeIsEndedWithWhatItStartedAndTheNextRunsAtOnce)
{
    // A script that hangs, with a child of its own that would hang on after it.
    const auto hung = guest().run(
        QStringLiteral("sleep 300 & echo $! >/run/scratch/child; echo started; sleep 300"), 1500);
    EXPECT_EQ(hung.status, -1) << hung.output;
    EXPECT_TRUE(hung.output.contains("started")) << hung.output;
    // Gone, or a zombie nobody has reaped yet: it runs no more.
    const auto next = guest().run(
        QStringLiteral("state=$(cut -d' ' -f3 /proc/$(cat /run/scratch/child)/stat 2>/dev/null); "
                       "rm /run/scratch/child; echo \"${state:-gone}\""));
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_TRUE(next.output.trimmed() == "gone" || next.output.trimmed() == "Z")
        << "what the hung command started lives on: " << next.output;
}

TEST_F(Drivers, ThePortListNumbersTheRealUartsAndTheAdapterAndLeavesOutThePhantoms)
{
    const auto device = playDevice(kAdapter);
    const auto listed = guest().run(kCli + " --list-ports");
    ASSERT_EQ(listed.status, 0) << listed.output;
    const QStringList rows = listed.output.split(u'\n', Qt::SkipEmptyParts);
    // The kernel makes ttyS0 to ttyS3 whatever the board has; only two have a UART behind them.
    ASSERT_EQ(rows.size(), 3) << listed.output;
    EXPECT_TRUE(rows[0].startsWith("COM1\t/dev/ttyS0\t")) << rows[0];
    EXPECT_TRUE(rows[1].startsWith("COM2\t/dev/ttyS1\t")) << rows[1];
    const QStringList adapter = rows[2].split(u'\t');
    ASSERT_GE(adapter.size(), 8) << rows[2];
    EXPECT_EQ(adapter[0], "COM3");
    EXPECT_EQ(adapter[1], "/dev/ttyUSB0");
    EXPECT_EQ(adapter[3], "USB adapter");
    EXPECT_EQ(adapter[4], "0403:6001");
    EXPECT_EQ(adapter[6], "ftdi_sio");
    EXPECT_TRUE(adapter[7].endsWith(" ms")) << "no latency timer: " << rows[2];
}

class EveryLine : public Drivers, public ::testing::WithParamInterface<GuestLine>
{};

TEST_P(EveryLine, EveryButtonSendsItsTelegramAndShowsTheAnswerAsOnAVirtualPort)
{
    const GuestLine line = GetParam();
    const auto device = playDevice(line);
    ASSERT_TRUE(device->started());
    QString presses;
    QStringList expected;
    QStringList telegrams;
    for (const ButtonRow &button : kButtonTable) {
        presses += " -b " + button.buttonName();
        expected << button.simResult();
        telegrams << QString::fromLatin1(button.telegram());
    }
    // The probe watches the line through the press: the 16550's registers, the FT232's
    // requests. The modem lines are read back where the tool left them, with the line closed.
    // Every answer whole, however long the guest under emulation and a busy machine take (the
    // first answer on a fresh line took more than 400 ms beside the whole suite): the content
    // is tested here, the window's own wait by the window's test.
    const QString press = kCli + " -p " + line.com + presses + " --wait 1000";
    const auto ran = guest().run(line.uart ? kProbe + " watch " + line.device + " 0x3f8 -- " +
                                                 press + "; " + kProbe + " mcr 0x3f8"
                                           : kProbe + " watch " + line.device + " -- " + press);
    ASSERT_EQ(ran.status, 0) << ran.output;
    // The result lines, and between them what the probe saw, in the order it happened.
    QStringList shown;
    QStringList probed;
    static const QRegularExpression result(QStringLiteral("( \\[\\d+\\]|^\\?\\?\\?|^Problem)$"));
    for (const QString &said : ran.output.split(u'\n', Qt::SkipEmptyParts))
        (result.match(said).hasMatch() ? shown : probed) << said;
    EXPECT_EQ(shown, expected) << ran.output;
    EXPECT_EQ(device->telegrams(), telegrams);
    EXPECT_TRUE(probed.contains("exit 0")) << ran.output;
    if (line.uart) {
        // Open (OUT2, bit 3, which the driver sets for its interrupt) with DTR (bit 0) and RTS
        // (bit 1) low, and eight bits, no parity, one stop bit: line control 0x03 under the
        // mask 0x8f (bit 4 chooses even parity, which counts only with parity on).
        static const QRegularExpression sample(QStringLiteral("^uart lcr=(\\S+) mcr=(\\S+)$"));
        bool openLowAndEightNOne = false;
        for (const QString &said : probed) {
            const auto match = sample.match(said);
            if (match.hasMatch())
                openLowAndEightNOne |= (match.captured(1).toInt(nullptr, 16) & 0x8f) == 0x03 &&
                                       match.captured(2).toInt(nullptr, 16) == 0x08;
        }
        EXPECT_TRUE(openLowAndEightNOne) << ran.output;
        const QString mcr = probed.filter("mcr=").last();
        bool read = false;
        const int value = mcr.mid(mcr.lastIndexOf("mcr=") + 4).toInt(&read, 16);
        ASSERT_TRUE(read) << ran.output;
        EXPECT_EQ(value & 0x03, 0) << "DTR or RTS left up: " << mcr;
    } else {
        // ftdi_sio's requests: 0x4138 is 9600 bit/s, 0x0008 eight bits without parity with one
        // stop bit, flow control 0 none; modem control 0x0300 lowers DTR and RTS, 0x0303 raises
        // both. The last modem control of every press lowers them.
        const QStringList requests = probed.filter("usb control 40 ");
        EXPECT_FALSE(requests.filter("40 03 4138").isEmpty()) << ran.output;
        EXPECT_FALSE(requests.filter("40 04 0008").isEmpty()) << ran.output;
        EXPECT_FALSE(requests.filter("40 02 0000").isEmpty()) << ran.output;
        const QStringList modem = requests.filter("usb control 40 01 ");
        ASSERT_FALSE(modem.isEmpty()) << ran.output;
        EXPECT_TRUE(modem.last().startsWith("usb control 40 01 0300")) << ran.output;
    }
}

INSTANTIATE_TEST_SUITE_P(RealDrivers, EveryLine, ::testing::Values(kUart, kAdapter),
                         [](const auto &info) {
                             return std::string(info.param.uart ? "Uart16550" : "Ft232Adapter");
                         });

TEST_P(EveryLine, ARefusedPressLeavesTheHoldersModemLinesSettingsAndChipAsTheyWere)
{
    const GuestLine line = GetParam();
    const auto device = playDevice(line);
    const QString name = line.device.mid(5);
    const QString secondNode =
        QStringLiteral("set -- $(stat -c '%t %T' %1); mknod /dev/ttyCopy c $((0x$1)) $((0x$2))")
            .arg(line.device);
    const struct
    {
        const char *meaning;
        QString hold;    // makes the holder, its process number in $holder
        QString release; // ends it
    } rows[] = {
        {"a program that only has it open",
         QStringLiteral("%1 hold %2 open >/run/scratch/state & holder=$!").arg(kProbe, line.device),
         ""},
        {"an flock",
         QStringLiteral("%1 hold %2 flock >/run/scratch/state & holder=$!")
             .arg(kProbe, line.device),
         ""},
        {"exclusive mode",
         QStringLiteral("%1 hold %2 exclusive >/run/scratch/state & holder=$!")
             .arg(kProbe, line.device),
         ""},
        {"a live program's lock file, with nobody holding the line open",
         QStringLiteral("sleep 600 & holder=$!; printf '%10d\\n' $holder >/run/lock/LCK..%1")
             .arg(name),
         QStringLiteral("rm /run/lock/LCK..%1").arg(name)},
        // A node of its own for the same device, as mknod makes one: only the device number
        // tells that it is the line.
        {"a program that only has a second node of it open",
         QStringLiteral("%1; %2 hold /dev/ttyCopy open >/run/scratch/state & holder=$!")
             .arg(secondNode, kProbe),
         "rm /dev/ttyCopy"},
        {"an flock on a second node",
         QStringLiteral("%1; %2 hold /dev/ttyCopy flock >/run/scratch/state & holder=$!")
             .arg(secondNode, kProbe),
         "rm /dev/ttyCopy"},
        {"exclusive mode on a second node",
         QStringLiteral("%1; %2 hold /dev/ttyCopy exclusive >/run/scratch/state & holder=$!")
             .arg(secondNode, kProbe),
         "rm /dev/ttyCopy"},
        {"a lock under another name of the node",
         QStringLiteral("ln -s %1 /dev/ttyBench; sleep 600 & holder=$!; "
                        "printf '%10d\\n' $holder >/run/lock/LCK..ttyBench")
             .arg(name),
         QStringLiteral("rm /run/lock/LCK..ttyBench /dev/ttyBench")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const QString mcr = line.uart ? kProbe + " mcr 0x3f8" : QStringLiteral(":");
        const QString script =
            QStringLiteral("%1\nsleep 0.5\n%2\n%3 watch %4 -- %5 -p %6 -b FR11\n%2\n"
                           "kill -USR1 $holder 2>/dev/null; sleep 0.3\nkill $holder; %7\n"
                           "cat /run/scratch/state 2>/dev/null; rm -f /run/scratch/state\n")
                .arg(row.hold, mcr, kProbe, line.device, kCli, line.com, row.release);
        const auto ran = guest().run(script);
        const QStringList said = ran.output.split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(said.contains("protokoll-cli: Unable to open com port (win error code: 5)"))
            << ran.output;
        EXPECT_TRUE(said.contains("exit 4")) << ran.output;
        EXPECT_TRUE(said.contains("opens 0")) << "the refused press opened the line:\n"
                                              << ran.output;
        EXPECT_TRUE(said.filter("usb control").isEmpty())
            << "the refused press spoke to the adapter:\n"
            << ran.output;
        const QStringList registers = said.filter("mcr=");
        if (line.uart) {
            ASSERT_EQ(registers.size(), 2) << ran.output;
            EXPECT_EQ(registers[0], registers[1]) << "the holder's modem lines changed";
        }
        const QStringList states = said.filter("state ");
        if (QString(row.meaning).contains("lock"))
            continue; // nobody has the line open to tell its state
        ASSERT_EQ(states.size(), 2) << ran.output;
        EXPECT_TRUE(states[0].contains("speed=4098 ")) << states[0]; // B115200
        EXPECT_TRUE(states[0].contains("dtr=0 rts=0")) << states[0];
        EXPECT_EQ(states[0], states[1]) << "the holder's line changed";
    }
    // The line is free again: a press goes through.
    const auto free = guest().run(kCli + " -p " + line.com + " -b FR11");
    EXPECT_EQ(free.status, 0) << free.output;
    EXPECT_EQ(free.output.trimmed(), "+021.47 [7]");
}

TEST_F(Drivers, TheReplyTimesSayHowMuchOfThemTheAdaptersLatencyTimerMayHold)
{
    const auto device = playDevice(kAdapter);
    ASSERT_TRUE(device->started());
    const QString timer = QStringLiteral("/sys/class/tty/ttyUSB0/device/latency_timer");
    const struct
    {
        int latencyMs;
        const char *said; // beside the reply times; empty: nothing
    } rows[] = {
        {16, ", each up to 16 ms of it the adapter's latency timer"},
        {1, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.latencyMs);
        const auto ran =
            guest().run(QStringLiteral("was=$(cat %1); echo %2 >%1 || exit 9; "
                                       "%3 -p COM3 -b FR11 --timing --wait 400; rc=$?; "
                                       "echo $was >%1; exit $rc")
                            .arg(timer)
                            .arg(row.latencyMs)
                            .arg(kCli));
        ASSERT_EQ(ran.status, 0) << ran.output;
        EXPECT_TRUE(ran.output.startsWith("+021.47 [7]\tfirst byte after ")) << ran.output;
        if (*row.said)
            EXPECT_TRUE(ran.output.trimmed().endsWith(row.said)) << ran.output;
        else
            EXPECT_FALSE(ran.output.contains("latency")) << ran.output;
    }
}

TEST_F(Drivers, TheWindowOpensWithTheUartChosenAndAClickShowsTheDevicesAnswer)
{
    const auto device = playDevice(kUart);
    ASSERT_TRUE(device->started());
    // The window as it starts, driven by the test driver: a command, then its answer.
    const auto ran = guest().run(
        QStringLiteral(
            "mkfifo /run/scratch/in /run/scratch/out\n"
            "QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=%1 "
            "QT_QPA_GENERIC_PLUGINS=protokolldriver %2 </run/scratch/in >/run/scratch/out &\n"
            "exec 3>/run/scratch/in 4</run/scratch/out\n"
            "for command in entries 'press Btn_11' 'press Btn_CL02' close; do\n"
            "    echo \"$command\" >&3; read -r answer <&4; echo \"$answer\"\n"
            "done\n"
            "wait $!")
            .arg(quoted(driverPluginPath()), quoted(toolBinary())));
    ASSERT_EQ(ran.status, 0) << ran.output;
    const QStringList said = ran.output.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(said.size(), 4) << ran.output;
    EXPECT_TRUE(said[0].startsWith("COM1=/dev/ttyS0")) << said[0];
    EXPECT_EQ(said[1], "result +021.47 [7]") << ran.output;
    EXPECT_EQ(said[2], "result CL02 OK [7]") << ran.output;
    EXPECT_EQ(device->telegrams(), QStringList({"FR11", "CL02"}));
}

TEST_F(Drivers, TheTapForwardsAProgramsTelegramToTheAdapterAndItsAnswerBack)
{
    const auto device = playDevice(kAdapter);
    ASSERT_TRUE(device->started());
    // The program on the tap's virtual port is protokoll-cli, pressing twice. What is tested
    // is what the tap forwards and records, not how it splits bursts: a pause that a guest
    // under emulation on a busy machine leaves between an answer's bytes ends none.
    const auto ran = guest().run(
        QStringLiteral(
            "%1 --device /dev/ttyUSB0 --link /dev/ttyTap --pause 500 >/run/scratch/tap.out 2>&1 &\n"
            "tap=$!\n"
            "for i in $(seq 200); do [ -e /dev/ttyTap ] && break; sleep 0.05; done\n"
            "%2 -p /dev/ttyTap -b FR11 -b CL01 --wait 400; rc=$?\n"
            "sleep 0.3; kill -TERM $tap; wait $tap; echo \"tap $?\"\n"
            "cat /run/scratch/tap.out; [ ! -e /dev/ttyTap ] || echo 'link left'; exit $rc")
            .arg(quoted(tapBinary()), kCli));
    ASSERT_EQ(ran.status, 0) << ran.output;
    const QStringList said = ran.output.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(said.size(), 3) << ran.output;
    EXPECT_EQ(said[0], "+021.47 [7]");
    EXPECT_EQ(said[1], "CL01 OK [7]");
    EXPECT_EQ(said[2], "tap 0") << ran.output;
    EXPECT_EQ(said.filter(QRegularExpression("request +FR11 \\[4\\]")).size(), 1) << ran.output;
    EXPECT_EQ(said.filter(QRegularExpression("answer +\\+021\\.47 \\[7\\] +first byte")).size(), 1)
        << ran.output;
    EXPECT_FALSE(said.contains("link left"));
    EXPECT_EQ(device->telegrams(), QStringList({"FR11", "CL01"}));
}

TEST_F(Drivers, TheAdapterPulledOutMidRunIsAnOpenFailureUntilItIsBackThenAnswers)
{
    const auto device = playDevice(kAdapter);
    ASSERT_TRUE(device->started());
    ASSERT_EQ(
        guest()
            .run(QStringLiteral(
                     "(%1 -p COM3 -b FR11 -n 100000 --gap 150 --wait 400 >/run/scratch/run.out "
                     "2>&1; "
                     "echo \"exit $?\" >>/run/scratch/run.out) & echo $! >/run/scratch/run.pid")
                     .arg(kCli))
            .status,
        0);
    QElapsedTimer clock;
    clock.start();
    while (device->telegrams().size() < 3 && clock.elapsed() < 60000)
        QThread::msleep(50);
    ASSERT_GE(device->telegrams().size(), 3) << "the run did not start";
    // Pulled out, as the operator pulls the plug: the far end itself stays.
    ASSERT_FALSE(guest().monitor("device_del adapter").contains("Error"));
    ASSERT_TRUE(waitForNode("/dev/ttyUSB0", false));
    const auto listed = guest().run(kCli + " --list-ports");
    EXPECT_FALSE(listed.output.contains("ttyUSB0")) << listed.output;
    // Long enough for a few presses to find it gone.
    guest().run(QStringLiteral("sleep 1.5"));
    ASSERT_FALSE(guest()
                     .monitor(QStringLiteral("device_add %1").arg(QemuGuest::kAdapterDevice))
                     .contains("Error"));
    ASSERT_TRUE(waitForNode("/dev/ttyUSB0", true));
    // The run goes on until an answer has come after the failed opens, however long this
    // machine took over the plug, and is then stopped.
    const auto ran = guest().run(
        QStringLiteral(
            "until awk '/Unable to open/ { gone = 1 } gone && /^\\+021\\.47 \\[7\\]$/ { back = 1 } "
            "END { exit !back }' /run/scratch/run.out; do sleep 0.2; done; "
            "pkill -TERM -f 'protokoll-cli -p COM3 -b FR11 -n 100000'; "
            "while kill -0 $(cat /run/scratch/run.pid) 2>/dev/null; do sleep 0.1; done; "
            "cat /run/scratch/run.out"),
        180000);
    const QStringList said = ran.output.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(said.contains("protokoll-cli: Unable to open com port (win error code: 2)"))
        << ran.output;
    EXPECT_EQ(said.value(0), "+021.47 [7]") << ran.output;
    // Once it is back, the presses are answered again, until the stop.
    EXPECT_GT(said.lastIndexOf("+021.47 [7]"),
              said.indexOf("protokoll-cli: Unable to open com port (win error code: 2)"))
        << ran.output;
    EXPECT_EQ(said.last(), "exit 143") << ran.output;
}

} // namespace
