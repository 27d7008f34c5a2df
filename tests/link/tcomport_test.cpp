/*
 * Runs TComPort against a pseudo-terminal and checks, from the device's end and the program's,
 * what opening, writing, counting, reading and closing do. Received bytes can wait in two places:
 * in the system's queue and, once the event loop has run, in the port itself. Whether a test calls
 * runEvents() between sending and reading therefore decides which place it exercises. Failures
 * arrive as EComPort, with the error code in what() and further text in detail(), and the tests
 * then expect the port to be closed.
 */
#include "guard/holderwatch.h"
#include "link/ecomport.h"
#include "link/tcomport.h"
#include "link/ttyqueues.h"

#include "support/linkedline.h"
#include "support/processstate.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Lets the event loop run for a while, as the window's does between and during exchanges.
void runEvents(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A port on COM1 with a device on the far end of a pseudo-terminal, which a link also names.
struct LinkFixture : ::testing::Test
{
    LinkedLine line;
    // Bound once, to the terminal the line holds at construction. A test that replaces the
    // terminal uses a LinkedLine of its own, since this reference would not follow.
    PseudoTerminal &device = *line.device;
    TComPort port{{{"COM1", device.portPath(), "virtual port"},
                   {"COM2", "/dev/does-not-exist-ttyX9", "gone"}}};
};

using SerialLink = LinkFixture;

TEST_F(SerialLink, DeviceSeesNineSixHundredEightNoneOneRawWithoutFlowControl)
{
    port.OpenPort();
    // On Linux, tcgetattr on the device's side of a pseudo-terminal reports the settings of the
    // port's side, so this reads what OpenPort set.
    termios t{};
    ASSERT_EQ(::tcgetattr(device.deviceFd(), &t), 0);

    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    // CSIZE covers several bits, so the whole field is compared; testing for single bits could
    // mistake one size for another.
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    // These flags would stop, drop or change bytes on their way in. With ICRNL, for example, a
    // received 0x0D would be read as 0x0A.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR),
              tcflag_t(0));
    // ICANON would hold input back until a line end, and an answer such as 427 has none. ISIG
    // would turn some byte values into signals.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    EXPECT_EQ(t.c_oflag & OPOST, tcflag_t(0));
}

TEST_F(SerialLink, TelegramGoesOnTheWireWithNothingAdded)
{
    port.OpenPort();
    port.WriteText("FR23");
    EXPECT_EQ(device.receive(), QByteArray("\x46\x52\x32\x33"));
}

TEST_F(SerialLink, WriteThatOutlastsItsTimeLimitReturnsAndDropsWhatWasNotSent)
{
    TComSettings settings;
    // The limit becomes 200 ms whatever the length. With the default allowance, which gives four
    // bytes 400 ms on top of the constant, a megabyte could take hours.
    settings.Timeouts.WriteTotalConstant = 200;
    settings.Timeouts.WriteTotalMultiplier = 0;
    port.setSettings(settings);
    port.OpenPort();

    // The device reads nothing, so a megabyte cannot leave before the limit runs out.
    const QByteArray flood(1 << 20, 'x');
    EXPECT_NO_THROW(port.WriteText(flood));
    // Collects what had reached the system before the limit ran out, so that the second receive
    // below can only see bytes sent later.
    const QByteArray sent = device.receive(500, 100);
    EXPECT_LT(sent.size(), flood.size());
    // Gives the port the chance to send a leftover if it had kept one.
    runEvents(100);
    EXPECT_EQ(device.receive(300, 100), QByteArray()) << "the rest was sent after all";
    // Running out of time is not treated as a failure of the device: nothing is thrown and the
    // port stays open.
    EXPECT_TRUE(port.Connected());
}

TEST_F(SerialLink, WriteReturnsOnlyOnceTheDriverHasPutTheBytesOnTheLine)
{
    // A pseudo-terminal hands bytes over at once; a UART's driver holds them for a millisecond
    // a byte. This driver holds the telegram for five looks, or for ever; once its queue is
    // empty, its transmitter still sends the last byte.
    const struct
    {
        const char *meaning;
        int looksUntilSent;
        bool returnsAtTheLimit;
    } rows[] = {
        {"a line that takes the bytes in its time", 5, false},
        {"a line that never takes them", INT_MAX, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        TComSettings settings;
        settings.Timeouts.WriteTotalConstant = 300;
        settings.Timeouts.WriteTotalMultiplier = 0;
        port.setSettings(settings);
        int looks = 0;
        // Stays -1 if the drain is not called; otherwise it holds the number of looks made by
        // then.
        int drainedAfterLook = -1;
        TtyQueues queues;
        // For a limit of five, looks one to four report 4 bytes unsent and the fifth reports 0.
        // INT_MAX is out of reach within 300 ms, so that row ends by the time limit.
        queues.unsent = [&](int) { return ++looks >= row.looksUntilSent ? 0 : 4; };
        queues.drain = [&](int) -> Expected<void, int> {
            drainedAfterLook = looks;
            return {};
        };
        port.setTtyQueues(queues);
        port.OpenPort();
        QElapsedTimer clock;
        clock.start();
        port.WriteText("FR11");
        const qint64 tookMs = clock.elapsed();
        if (row.returnsAtTheLimit) {
            // The clock reads in whole milliseconds, so one is allowed for rounding.
            EXPECT_GE(tookMs, 300 - 1) << "it returned before the limit with bytes unsent";
            EXPECT_EQ(drainedAfterLook, -1) << "it waited for a transmitter with bytes queued";
        } else {
            // Equality also shows that the write stops asking once the queue is empty.
            EXPECT_EQ(looks, row.looksUntilSent) << "it returned with bytes unsent";
            EXPECT_EQ(drainedAfterLook, row.looksUntilSent)
                << "the transmitter was not waited for once the queue was empty";
        }
        port.ClosePort();
        // Takes the telegram off the device's side so that it does not pile up there for the next
        // row.
        device.receive(100, 20);
    }
}

TEST_F(SerialLink, ReplyTimesCountFromTheDrainWhereTheWriteTookLongerThanTheLineTime)
{
    // A transmitter that takes 20 ms to send the telegram, as a slow UART does: its last bit
    // left when the drain returned, and the times count from there, not 4.17 ms later.
    TtyQueues queues;
    queues.drain = [](int) -> Expected<void, int> {
        QThread::msleep(20);
        return {};
    };
    port.setTtyQueues(queues);
    port.OpenPort();
    port.WriteText("FR11");
    // Started after WriteText returned, hence no earlier than the drain's return. The time read
    // from it is therefore a lower bound for what the port should report.
    QElapsedTimer sinceDrained;
    sinceDrained.start();
    ASSERT_EQ(device.receive(1000, 5), QByteArray("FR11"));
    // At 9600 baud four bytes of ten bits take 40 / 9600 s, or 4.17 ms. Waiting longer than that
    // means a count starting 4.17 ms late would still be positive, only too small.
    QThread::msleep(6);
    const double answeredAfterMs = double(sinceDrained.nsecsElapsed()) / 1e6;
    device.send("4");
    QElapsedTimer clock;
    clock.start();
    // The first byte is noted while events are processed, so the loop must run here; two seconds
    // bound the wait if nothing comes.
    while (!port.replyTiming().firstByteMs && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(port.replyTiming().firstByteMs);
    EXPECT_GE(*port.replyTiming().firstByteMs, answeredAfterMs)
        << "a byte the device sent after the drain counted from before it";
    port.ClosePort();
}

TEST(TtyQueues, UnsentCountsOnlyWhatGoesOutAndUnreadOnlyWhatCameIn)
{
    // Input waiting must not read as output still on its way: the write would wait out its
    // whole limit.
    PseudoTerminal device;
    ASSERT_TRUE(device.sendAndSettle("427"));
    EXPECT_EQ(*unsentBytes(device.portFd()), 0);
    EXPECT_EQ(*unreadBytes(device.portFd()), 3);
}

TEST_F(SerialLink, WaitingCountSeesWhatTheSystemHoldsWithoutTheEventLoop)
{
    port.OpenPort();
    ASSERT_TRUE(device.sendAndSettle("427"));
    EXPECT_EQ(port.WaitingCount(), 3);
    EXPECT_EQ(port.ReadWaiting(3), QByteArray("427"));
    EXPECT_EQ(port.WaitingCount(), 0);
}

TEST_F(SerialLink, WaitingCountAddsWhatTheEventLoopReadAndWhatTheSystemStillHolds)
{
    port.OpenPort();
    ASSERT_TRUE(device.sendAndSettle("ab"));
    // Moves "ab" out of the system's queue into the port. The "cde" sent next stays with the
    // system, so the count is 2 + 3, and reading must give the older part first.
    runEvents(30);
    ASSERT_TRUE(device.sendAndSettle("cde"));
    EXPECT_EQ(port.WaitingCount(), 5);
    EXPECT_EQ(port.ReadWaiting(5), QByteArray("abcde"));
}

TEST_F(SerialLink, ReadWaitingTakesWhatIsThereAndNeverMore)
{
    port.OpenPort();
    EXPECT_EQ(port.ReadWaiting(10), QByteArray());
    ASSERT_TRUE(device.sendAndSettle("12"));
    EXPECT_EQ(port.ReadWaiting(10), QByteArray("12"));
    ASSERT_TRUE(device.sendAndSettle("345678"));
    EXPECT_EQ(port.ReadWaiting(3), QByteArray("345"));
    EXPECT_EQ(port.WaitingCount(), 3);
}

TEST_F(SerialLink, ReadWaitingPassesEveryByteValueThrough)
{
    QByteArray all;
    // The values include zero, carriage return, and the flow control and interrupt characters,
    // which a line not fully raw would swallow or change.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    port.OpenPort();
    ASSERT_TRUE(device.sendAndSettle(all));
    ASSERT_EQ(port.WaitingCount(), 256);
    EXPECT_EQ(port.ReadWaiting(256), all);
}

TEST_F(SerialLink, SurplusIsDroppedWithTheCloseAndNothingOldIsReadAfterAnOpen)
{
    port.OpenPort();
    ASSERT_TRUE(device.sendAndSettle("12"));
    // The count is taken before "345" arrives, so the read takes two bytes and leaves three as
    // surplus for the close to drop.
    const int n = port.WaitingCount();
    ASSERT_TRUE(device.sendAndSettle("345"));
    EXPECT_EQ(port.ReadWaiting(n), QByteArray("12"));
    port.ClosePort();

    // The terminal accepts bytes while the port is closed, so it is the open that has to clear
    // them away.
    ASSERT_TRUE(device.sendAndSettle("left while closed"));
    port.OpenPort();
    EXPECT_EQ(port.WaitingCount(), 0);
}

TEST_F(SerialLink, DiscardInputEmptiesBothQueuesAndLeavesSendingAlone)
{
    port.OpenPort();
    ASSERT_TRUE(device.sendAndSettle("old"));
    // Puts "old" into the port's own store while "older" will stay in the system's queue; clearing
    // just one of them would leave 3 or 5 bytes to count.
    runEvents(30);
    ASSERT_TRUE(device.sendAndSettle("older"));
    port.DiscardInput();
    EXPECT_EQ(port.WaitingCount(), 0);
    port.WriteText("CL01");
    EXPECT_EQ(device.receive(), QByteArray("CL01"));
}

TEST_F(SerialLink, OpenOnAnOpenPortDoesNothingAndCloseOnAClosedOneDoesNothing)
{
    port.OpenPort();
    ASSERT_TRUE(device.sendAndSettle("AB"));
    ASSERT_EQ(port.WaitingCount(), 2);
    EXPECT_NO_THROW(port.OpenPort());
    EXPECT_EQ(port.WaitingCount(), 2) << "a second open would have flushed the queue";

    port.ClosePort();
    EXPECT_FALSE(port.Connected());
    EXPECT_NO_THROW(port.ClosePort());
}

TEST_F(SerialLink, OperationsOnAClosedPortFail)
{
    EXPECT_THROW(port.WriteText("FR11"), EComPort);
    EXPECT_THROW(port.WaitingCount(), EComPort);
    EXPECT_THROW(port.ReadWaiting(1), EComPort);
    EXPECT_THROW(port.DiscardInput(), EComPort);
}

struct OpenFailureRow
{
    const char *meaning;
    const char *portName;
    const char *message;
};

TEST_F(SerialLink, MissingPortIsRefusedWithFileNotFound)
{
    const OpenFailureRow rows[] = {
        {"the device node is gone", "COM2", "Unable to open com port (win error code: 2)"},
        {"no device has this name", "COM3", "Unable to open com port (win error code: 2)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // COM3 is not in this port's list, yet choosing it while closed is accepted. The refusal
        // comes from OpenPort, with the same code as for a missing node.
        port.setPort(row.portName);
        try {
            port.OpenPort();
            ADD_FAILURE() << "the open succeeded";
        } catch (const EComPort &e) {
            EXPECT_STREQ(e.what(), row.message);
            EXPECT_FALSE(e.detail().isEmpty());
        }
        EXPECT_FALSE(port.Connected());
    }
}

TEST_F(SerialLink, HeldPortIsRefusedWithAccessDeniedUnderAnyPath)
{
    TComPort first({{"COM1", device.portPath(), ""}});
    TComPort second({{"COM1", device.portPath(), ""}});
    // The link leads to the same terminal under another path, so a check that compared path names
    // would let this one in.
    TComPort viaLink({{"COM1", line.link, ""}});
    first.OpenPort();

    for (TComPort *other : {&second, &viaLink}) {
        try {
            other->OpenPort();
            ADD_FAILURE() << "a held port opened again";
        } catch (const EComPort &e) {
            EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 5)");
        }
        EXPECT_FALSE(other->Connected());
    }
    // The refused opens must leave the holder working: its line still carries a telegram.
    first.WriteText("FR11");
    EXPECT_EQ(device.receive(), QByteArray("FR11"));
    first.ClosePort();
    EXPECT_NO_THROW(viaLink.OpenPort());
}

TEST_F(SerialLink, PortLockedByAnotherProgramIsRefused)
{
    // A flock belongs to the open file description, so this separate open conflicts with the
    // port's even though both are in one process. O_NOCTTY keeps the terminal from becoming the
    // test's controlling one.
    const int other = ::open(device.portPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    try {
        port.OpenPort();
        ADD_FAILURE() << "a locked port opened";
    } catch (const EComPort &e) {
        EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 5)");
    }
    ::close(other);
    // Closing the last descriptor of that open file description released its lock.
    EXPECT_NO_THROW(port.OpenPort());
}

TEST_F(SerialLink, UserOutsideThePortsGroupIsAdvisedToJoinItOnlyWhereThatWouldLetThemIn)
{
    // The pseudo-terminal's port side stands in for a serial port of root's; the child drops to
    // nobody and tries to open it.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to make a port of root's and drop to nobody";
    const QByteArray path = device.portPath().toLocal8Bit();
    // Keeps the original owner and mode, which are put back after the rows.
    struct stat st
    {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no group dialout on this system";
    // Copied at once, because getgrnam returns storage that a later lookup may overwrite.
    const gid_t ttyGroup = dialout->gr_gid;
    const QString group = QStringLiteral("dialout");
    const struct
    {
        const char *meaning;
        mode_t mode;
        gid_t gid;
        bool advised;
    } rows[] = {
        {"a port its group may use, as dialout's are", 0660, ttyGroup, true},
        {"a port that lets no group in", 0600, ttyGroup, false},
        {"a port whose group may only write", 0620, ttyGroup, false},
        {"a port of root's group", 0660, 0, false},
        {"a port whose mode lets nobody in", 0000, ttyGroup, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        ASSERT_EQ(::chown(path.constData(), 0, row.gid), 0);
        ASSERT_EQ(::chmod(path.constData(), row.mode), 0);
        // The statement runs in a child process, so dropping to nobody does not touch the test
        // itself. The group has to go first: once the user is no longer root, setgid would be
        // refused.
        EXPECT_EXIT(
            {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(3);
                try {
                    port.OpenPort();
                    ::_exit(4);
                } catch (const EComPort &e) {
                    // The exit code carries the result to the parent: 0 is the full advice, 5
                    // another message, 6 a refusal without advice and 7 advice in other words.
                    // Above, 3 means the drop failed and 4 that the open succeeded.
                    const bool exact =
                        QString(e.what()) == "Unable to open com port (win error code: 5)";
                    const bool advised = e.detail().contains("group '" + group + "'") &&
                                         e.detail().contains("adduser $USER " + group);
                    const bool anyAdvice = e.detail().contains("adduser");
                    ::_exit(!exact ? 5 : advised ? 0 : anyAdvice ? 7 : 6);
                }
            },
            ::testing::ExitedWithCode(row.advised ? 0 : 6), "");
    }
    ASSERT_EQ(::chown(path.constData(), st.st_uid, st.st_gid), 0);
    // The mask removes the file type from st_mode and leaves the permission bits chmod takes.
    ASSERT_EQ(::chmod(path.constData(), st.st_mode & 07777), 0);
}

TEST_F(SerialLink, RefusedSettingReadsSetCommStateAndLeavesThePortClosed)
{
    TComSettings settings;
    settings.BaudRate = TBaudRate::brCustom;
    settings.CustomBaudRate = 0;
    port.setSettings(settings);
    try {
        port.OpenPort();
        ADD_FAILURE() << "the open succeeded";
    } catch (const EComPort &e) {
        EXPECT_STREQ(e.what(), "SetCommState function failed (win error code: 87)");
    }
    EXPECT_FALSE(port.Connected());
    // Back to the defaults, the same object must open, which shows the refused attempt did not
    // leave the terminal held.
    port.setSettings({});
    EXPECT_NO_THROW(port.OpenPort());
}

TEST_F(SerialLink, NoDescriptorIsLeftBehindByAFailedOpenOrAClose)
{
    // The holder watch keeps one descriptor for the whole process, from its first use on.
    HolderWatch::instance();
    const int before = openDescriptorCount();
    {
        // Scoped so that the holder is destroyed, still open, before the later attempts; its
        // descriptors must be gone from the final count too.
        TComPort holder({{"COM1", device.portPath(), ""}});
        holder.OpenPort();
        EXPECT_THROW(port.OpenPort(), EComPort);
    }
    TComSettings refused;
    refused.BaudRate = TBaudRate::brCustom;
    refused.CustomBaudRate = 0;
    port.setSettings(refused);
    EXPECT_THROW(port.OpenPort(), EComPort);
    port.setSettings({});
    port.setPort("COM2");
    EXPECT_THROW(port.OpenPort(), EComPort);
    port.setPort("COM1");
    // Five rounds let even a single descriptor lost per round show up as a difference of five.
    for (int i = 0; i < 5; ++i) {
        port.OpenPort();
        port.ClosePort();
    }
    runEvents(20); // Qt deletes its notifiers later
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(SerialLink, ChoosingAPortWhileClosedOnlyChangesTheName)
{
    PseudoTerminal other;
    TComPort two({{"COM1", device.portPath(), ""}, {"COM3", other.portPath(), ""}});
    two.setPort("COM3");
    EXPECT_FALSE(two.Connected());
    EXPECT_EQ(two.Port(), QString("COM3"));
    two.OpenPort();
    two.WriteText("FR12");
    EXPECT_EQ(other.receive(), QByteArray("FR12"));
    // Nothing on COM1's device shows that the telegram went to the chosen port alone.
    EXPECT_EQ(device.receive(200), QByteArray());
}

TEST_F(SerialLink, ChoosingAPortWhileOpenMovesTheOpenPortAtOnce)
{
    PseudoTerminal other;
    TComPort two({{"COM1", device.portPath(), ""}, {"COM3", other.portPath(), ""}});
    two.OpenPort();
    ASSERT_TRUE(device.sendAndSettle("queued"));
    // Reopening would have flushed the six bytes of "queued", so a count of 6 shows the port was
    // left as it was.
    two.setPort("COM1");
    EXPECT_EQ(two.WaitingCount(), 6) << "the same name changes nothing";

    two.setPort("COM3");
    EXPECT_TRUE(two.Connected());
    two.WriteText("FR13");
    EXPECT_EQ(other.receive(), QByteArray("FR13"));

    // Holding COM1 elsewhere makes the move back fail; the port is then closed.
    TComPort holder({{"COM1", device.portPath(), ""}});
    holder.OpenPort();
    EXPECT_THROW(two.setPort("COM1"), EComPort);
    EXPECT_FALSE(two.Connected());
    // The new name is kept although the move failed, so a later OpenPort would try COM1.
    EXPECT_EQ(two.Port(), QString("COM1"));
    // Unlike an unlisted COM3, this name is refused by setPort itself, and with another exception
    // type.
    EXPECT_THROW(two.setPort("COM97"), std::invalid_argument);
}

// Adds user and system time of the whole process, as spinning in poll costs both. Only differences
// between two calls are of use: 1.10 before and 1.15 after mean 0.05 s of work.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(SerialLink, DeviceGoneWhileIdleClosesThePortAndNothingSpins)
{
    QSignalSpy lost(&port, &TComPort::deviceLost);
    port.OpenPort();
    device.hangUp();
    // No operation is called on the port, so it is the event loop that has to notice the hang-up.
    runEvents(100);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(lost.count(), 1);

    // With the port closed nothing is left to wake the event loop. A port left open on a
    // dead device keeps a core busy; here the loop sleeps nearly all of the second.
    const double before = cpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    // A loop that spun would use close to a full second of processor time here.
    EXPECT_LT(cpuSeconds() - before, 0.3);
}

TEST_F(SerialLink, DeviceGoneDuringAnExchangeFailsTheOperationAndClosesThePort)
{
    port.OpenPort();
    device.hangUp();
    // The event loop has not run since the hang-up, so an operation must find it. Whichever of the
    // three throws first satisfies the test, which does not fix how far the sequence gets.
    EXPECT_THROW(
        {
            port.WriteText("FR11");
            port.WaitingCount();
            port.ReadWaiting(1);
        },
        EComPort);
    EXPECT_FALSE(port.Connected());
}

TEST_F(SerialLink, PortOpensAfreshOnceTheDeviceIsBack)
{
    LinkedLine replugged;
    // Opened through the link because the terminal plugged in later may have another path; the
    // link is the name that stays.
    TComPort virt({{"COM1", replugged.link, "virtual port"}});
    virt.OpenPort();
    replugged.device->hangUp();
    // Lets the port notice the hang-up and close; on a port still open, the OpenPort below would
    // do nothing.
    runEvents(50);
    ASSERT_FALSE(virt.Connected());

    PseudoTerminal &second = replugged.plugIn();
    virt.OpenPort();
    virt.WriteText("FR21");
    EXPECT_EQ(second.receive(), QByteArray("FR21"));
}

} // namespace
