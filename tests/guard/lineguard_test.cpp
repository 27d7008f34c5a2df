#include "guard/lineguard.h"
#include "guard/lineholders.h"
#include "guard/lockfiles.h"
#include "link/ecomport.h"
#include "link/tcomport.h"
#include "link/ttyqueues.h"

#include "support/childholder.h"
#include "support/linkedline.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

qint64 deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Whether process pid has the device open within two seconds of its start.
bool opensWithin(qint64 pid, const QString &devicePath)
{
    for (int i = 0; i < 2000; ++i) {
        if (processHasOpen(pid, devicePath) == OpenState::Open)
            return true;
        ::usleep(1000);
    }
    return false;
}

// Starts a program that has the line open under path and takes no lock of any kind: a shell
// that opens it and becomes sleep. True once it is sleep, with the line open.
bool holdOpen(QProcess &holder, const QString &path, const QString &devicePath)
{
    holder.start("sh", {"-c", "exec 3<>\"$0\"; exec sleep 30", path});
    if (!holder.waitForStarted() || !opensWithin(holder.processId(), devicePath))
        return false;
    for (int i = 0; i < 2000 && programOf(holder.processId()) != "sleep"; ++i)
        ::usleep(1000);
    return programOf(holder.processId()) == "sleep";
}

// Counts the opens of a device node from the moment it is made, as the kernel reports them.
// Every open of a serial line whose rate is set raises DTR and RTS, the holder's line
// included: a refused press must not open the line at all.
class NodeOpens
{
public:
    explicit NodeOpens(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~NodeOpens() { ::close(m_fd); }
    NodeOpens(const NodeOpens &) = delete;
    NodeOpens &operator=(const NodeOpens &) = delete;

    bool watching() const { return m_fd >= 0; }
    // The opens reported since the last call.
    int taken()
    {
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(m_fd, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int m_fd;
};

// A child that has ended but has not been waited for; waited for when the guard goes.
struct Zombie
{
    pid_t pid = ::fork();
    Zombie()
    {
        if (pid == 0)
            ::_exit(0);
        // Until the kernel has it in the zombie state.
        for (int i = 0; i < 1000 && !stateIsZombie(); ++i)
            ::usleep(1000);
    }
    ~Zombie() { ::waitpid(pid, nullptr, 0); }
    bool stateIsZombie() const
    {
        const QByteArray stat = readAll(QString("/proc/%1/stat").arg(pid));
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    }
};

// Runs check in a child as nobody when this runs as root, else as it is; the child's exit status.
template <typename Check> int asNormalUser(Check check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A line as a test bench has it: a device on a pseudo-terminal, reached through a link the way
// /dev/ttyV1 is, and a lock folder of the test's own in place of /var/lock.
struct SharedLine : ::testing::Test
{
    LinkedLine line{"ttyV7"};
    PseudoTerminal &device = *line.device;
    QTemporaryDir &scratch = line.scratch;
    const QString link = line.link;
    QString lockDir = scratch.filePath("lock");
    TComPort port{{{"COM1", link, "virtual port"}}};

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(lockDir));
        port.setLockDirectory(lockDir);
    }

    QString lockFile(const QString &name) const { return lockDir + "/LCK.." + name; }
    // A device that sends without pause to the open port: what waits stays within the bound.
    void expectChatterBounded();

    // Opens the port and returns the refusal's message and detail; empty when it opened.
    std::pair<QString, QString> refusal()
    {
        try {
            port.OpenPort();
        } catch (const EComPort &e) {
            return {e.message(), e.detail()};
        }
        return {};
    }
};

TEST(LockFilePid, ReadsTheFormsSerialProgramsWrite)
{
    const int binary = 4321;
    const struct
    {
        const char *meaning;
        QByteArray content;
        qint64 pid;
    } rows[] = {
        {"HDB, ten characters and a newline", "      1234\n", 1234},
        {"Qt's lock file: pid, program, host", "5126\nminiterm\nbench\n", 5126},
        {"binary int of old UUCP", QByteArray(reinterpret_cast<const char *>(&binary), 4), 4321},
        {"empty", "", 0},
        {"garbage", "not a pid\n", 0},
        {"zero", "         0\n", 0},
        {"longer than any process number", "123456789012345\n", 0},
        {"a short ASCII pid as long as a binary int", "123\n", 123},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        EXPECT_EQ(lockFilePid(row.content), row.pid);
    }
}

TEST(LockNames, CoverThePathAsGivenAndTheDeviceItResolvesTo)
{
    LinkedLine line{"ttyV1"};
    const QString &link = line.link;
    const QString pts = QFileInfo(line.device->portPath()).fileName(); // "3" of /dev/pts/3

    const QList<LockName> names = lockNamesFor(link);
    EXPECT_TRUE(names.contains(LockName{"ttyV1", true})) << "another folder's ttyV1 is shared";
    EXPECT_TRUE(names.contains(LockName{pts, false}));
    EXPECT_TRUE(names.contains(LockName{"pts_" + pts, false}));
    EXPECT_EQ(lockNamesFor("/dev/serial/by-id/usb-x"),
              QList<LockName>({{"usb-x", false}, {"serial_by-id_usb-x", false}}));
    EXPECT_EQ(qtLockNameFor("/dev/ttyUSB0"), QString("ttyUSB0"));
    EXPECT_EQ(qtLockNameFor("/dev/serial/by-id/usb-x"), QString("serial_by-id_usb-x"));
    EXPECT_EQ(lockNamesFor("/dev/ttyUSB0"), QList<LockName>({{"ttyUSB0", false}}));
}

TEST(LockFiles, TheFolderListsEveryLockFileAndNothingElse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("LCK..ttyUSB1"), "      4242\n");
    writeFile(dir.filePath("LCK..ttyS0"), "      4243\n");
    writeFile(dir.filePath("LOCK.ttyS1"), "      4244\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir("LCK..folder"));
    // A lock file that is a link is still a lock file, as other programs would read it.
    ASSERT_TRUE(QFile::link(dir.filePath("LCK..ttyS0"), dir.filePath("LCK..alias")));

    EXPECT_EQ(lockFilesIn(dir.path()),
              QStringList({dir.filePath("LCK..alias"), dir.filePath("LCK..ttyS0"),
                           dir.filePath("LCK..ttyUSB1")}));
}

TEST_F(SharedLine, LockFileOfAnotherProgramDecidesWhetherTheLineMayBeTaken)
{
    QProcess holder;
    holder.start("sleep", {"30"});
    ASSERT_TRUE(holder.waitForStarted());
    const QByteArray live = QByteArray::number(holder.processId()).rightJustified(10) + '\n';
    const QString pts = QFileInfo(device.portPath()).fileName();
    const QString named = QString("sleep (pid %1)").arg(holder.processId());
    // minicom on the link itself: its lock is named after the link, and it has the line open.
    QProcess onTheLine;
    ASSERT_TRUE(holdOpen(onTheLine, link, device.portPath()));
    const QByteArray liveOnLine =
        QByteArray::number(onTheLine.processId()).rightJustified(10) + '\n';
    const QString namedOnLine = QString("sleep (pid %1)").arg(onTheLine.processId());
    // A terminal program on a link of its own in another folder: its lock bears that link's
    // name, which has nothing to do with ours.
    QTemporaryDir elsewhere;
    const QString otherLink = elsewhere.filePath("ttyBench");
    ASSERT_TRUE(QFile::link(device.portPath(), otherLink));
    QProcess onOtherName;
    ASSERT_TRUE(holdOpen(onOtherName, otherLink, device.portPath()));
    const QByteArray liveOnOtherName =
        QByteArray::number(onOtherName.processId()).rightJustified(10) + '\n';
    const QString namedOnOtherName = QString("sleep (pid %1)").arg(onOtherName.processId());
    Zombie zombie;
    ASSERT_TRUE(zombie.stateIsZombie());

    const struct
    {
        const char *meaning;
        QString lockName;
        QByteArray content;
        bool refused;
        QString detailNames;
    } rows[] = {
        {"a live holder under the device's name", pts, live, true, named},
        {"a live holder under the link's own name with the line open", "ttyV7", liveOnLine, true,
         namedOnLine},
        {"a live holder under Qt's name for the device", "pts_" + pts, live, true, named},
        {"a lock nobody can read a process from", pts, "garbage\n", true, "cannot be read"},
        {"a holder on a link of its own, under that link's name", "ttyBench", liveOnOtherName, true,
         namedOnOtherName},
        // From here on the line is free but for the lock file.
        {"another folder's ttyV7, held by a program without our line", "ttyV7", live, false, ""},
        {"a stale lock of a process that is gone", pts,
         QByteArray::number(deadPid()).rightJustified(10) + '\n', false, ""},
        {"a zombie's lock: it holds nothing any more", pts,
         QByteArray::number(zombie.pid).rightJustified(10) + '\n', false, ""},
        {"a lock that names this very process, left from an earlier run", "pts_" + pts,
         QByteArray::number(::getpid()).rightJustified(10) + '\n', false, ""},
    };
    bool lineHeld = true;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // A program that has the line open holds it, whatever lock files say.
        if (!row.refused && lineHeld) {
            for (QProcess *process : {&onTheLine, &onOtherName}) {
                process->kill();
                process->waitForFinished();
            }
            lineHeld = false;
        }
        const QString file = lockFile(row.lockName);
        writeFile(file, row.content);
        const auto [message, detail] = refusal();
        if (row.refused) {
            EXPECT_EQ(message, QString("Unable to open com port (win error code: 5)"));
            EXPECT_TRUE(detail.contains(row.detailNames)) << detail.toStdString();
            EXPECT_TRUE(detail.contains(link)) << detail.toStdString();
            EXPECT_FALSE(port.Connected());
            EXPECT_EQ(readAll(file), row.content) << "a holder's lock file was touched";
            QFile::remove(file);
        } else {
            EXPECT_EQ(message, QString()) << detail.toStdString();
            EXPECT_TRUE(port.Connected());
            port.ClosePort();
            if (row.content == live || row.content == liveOnOtherName) {
                EXPECT_EQ(readAll(file), row.content) << "another line's lock was touched";
                QFile::remove(file);
            } else {
                EXPECT_FALSE(QFile::exists(file)) << "the stale lock was left, or ours kept";
            }
        }
    }
    // Nor is a lock nobody can read under that name: it stands for whichever line it locks.
    writeFile(lockFile("ttyV7"), "garbage\n");
    EXPECT_EQ(refusal().first, QString()) << "another folder's unreadable lock blocked ours";
    port.ClosePort();
    EXPECT_EQ(readAll(lockFile("ttyV7")), QByteArray("garbage\n"));
    QFile::remove(lockFile("ttyV7"));
    // The same holder's lock, when it has let go of our line, is another line's business.
    QProcess elsewhereOnly;
    elsewhereOnly.start("sleep", {"30"});
    ASSERT_TRUE(elsewhereOnly.waitForStarted());
    writeFile(lockFile("ttyBench"),
              QByteArray::number(elsewhereOnly.processId()).rightJustified(10) + '\n');
    EXPECT_EQ(refusal().first, QString());
    port.ClosePort();
    QFile::remove(lockFile("ttyBench"));
    for (QProcess *process : {&holder, &onTheLine, &elsewhereOnly}) {
        process->kill();
        process->waitForFinished();
    }
}

TEST_F(SharedLine, HolderOnADeviceLinkIsSeenUnderThatLinksName)
{
    // A folder like /dev/serial/by-id, with a link to our device; its holder's descriptors
    // are not looked at: the name alone says it is our line.
    const QString byId = scratch.filePath("by-id");
    ASSERT_TRUE(QDir().mkpath(byId));
    ASSERT_TRUE(QFile::link(device.portPath(), byId + "/usb-Tessaro_Bench-if00"));
    port.setLinkFolders({byId});
    QProcess holder;
    holder.start("sleep", {"30"});
    ASSERT_TRUE(holder.waitForStarted());
    const QByteArray content = QByteArray::number(holder.processId()).rightJustified(10) + '\n';
    writeFile(lockFile("usb-Tessaro_Bench-if00"), content);

    const auto [message, detail] = refusal();
    EXPECT_EQ(message, QString("Unable to open com port (win error code: 5)"));
    EXPECT_TRUE(detail.contains(QString("sleep (pid %1)").arg(holder.processId())))
        << detail.toStdString();
    EXPECT_EQ(device.receive(100), QByteArray()) << "something was sent";
    EXPECT_EQ(readAll(lockFile("usb-Tessaro_Bench-if00")), content);
    holder.kill();
    holder.waitForFinished();
    QFile::remove(lockFile("usb-Tessaro_Bench-if00"));
}

TEST_F(SharedLine, LocksOfOtherUsersProgramsAreRespected)
{
    // nobody stands in for a normal user: pid 1 runs as root, so kill() gives EPERM, and a
    // lock file of root's with mode 0600 cannot be read.
    const QString pts = QFileInfo(device.portPath()).fileName();
    for (const QString &dir : {scratch.path(), lockDir})
        ASSERT_EQ(::chmod(dir.toLocal8Bit().constData(), 0755), 0);
    writeFile(lockFile("ttyInit"), "         1\n");
    EXPECT_EQ(asNormalUser([&] {
                  return inspectLockFile(lockFile("ttyInit")).state == LockFileOwner::State::Live
                             ? 0
                             : 1;
              }),
              0)
        << "another user's live program taken for gone";
    QFile::remove(lockFile("ttyInit"));

    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to make a lock file this user may not read";
    writeFile(lockFile(pts), "     12345\n");
    ASSERT_EQ(::chmod(lockFile(pts).toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(::chown(device.portPath().toLocal8Bit().constData(), 65534, -1), 0);
    EXPECT_EQ(asNormalUser([&] {
                  const auto [message, detail] = refusal();
                  return message == "Unable to open com port (win error code: 5)" &&
                                 detail.contains("cannot be read")
                             ? 0
                             : 1;
              }),
              0)
        << "a lock we may not read was taken for free";
    QFile::remove(lockFile(pts));
}

TEST_F(SharedLine, AnotherUsersFlockIsFoundBeforeTheOpenThoughItsDescriptorsAreUnseen)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, for programs of two other users";
    for (const QString &dir : {scratch.path(), lockDir})
        ASSERT_EQ(::chmod(dir.toLocal8Bit().constData(), 0777), 0);
    ASSERT_EQ(::chown(device.portPath().toLocal8Bit().constData(), 65534, -1), 0);
    // Its flock taken, the holder becomes a user whose descriptors nobody may read.
    ChildHolder holder(device.portPath(),
                       [](int fd) {
                           return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::setgid(4343) == 0 &&
                                  ::setuid(4343) == 0;
                       },
                       {device.deviceFd(), device.portFd()});
    ASSERT_TRUE(holder.holds());
    NodeOpens opens(device.portPath());
    ASSERT_TRUE(opens.watching());
    EXPECT_EQ(asNormalUser([&] {
                  if (processHolding(device.portPath()) != 0)
                      return 3; // the look saw it after all: this test shows nothing
                  const auto [message, detail] = refusal();
                  return message == "Unable to open com port (win error code: 5)" &&
                                 detail.contains("holds a lock on it")
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(opens.taken(), 0) << "the line was opened before the flock was found";
    holder.end();
}

TEST_F(SharedLine, ExclusiveModeRefusesANormalUserAtTheOpenWithCodeFive)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to hand the port to nobody";
    const QByteArray path = device.portPath().toLocal8Bit();
    ASSERT_EQ(::chown(path.constData(), 65534, -1), 0);
    ::chmod(scratch.path().toLocal8Bit().constData(), 0755);
    ASSERT_EQ(::ioctl(device.portFd(), TIOCEXCL), 0);
    EXPECT_EQ(asNormalUser([&] {
                  // The open itself fails with EBUSY for anyone but root.
                  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                  if (fd >= 0 || errno != EBUSY)
                      return 2;
                  return refusal().first == "Unable to open com port (win error code: 5)" ? 0 : 1;
              }),
              0);
    ::ioctl(device.portFd(), TIOCNXCL);
}

TEST_F(SharedLine, WhileWeHoldTheLineOtherProgramsFindItTaken)
{
    port.OpenPort();

    // A program that uses flock. Only root gets past the exclusive mode to try it.
    const int other = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0) << "our flock is not exclusive";
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }

    // A program that reads the first number of the lock file and checks that process, as
    // minicom does for the device it was given.
    const QString pts = QFileInfo(device.portPath()).fileName();
    const qint64 pid = lockFilePid(readAll(lockFile(pts)));
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(::kill(pid_t(pid), 0), 0);
    EXPECT_EQ(lockFilePid(readAll(lockFile("pts_" + pts))), ::getpid());

    port.ClosePort();
    EXPECT_FALSE(QFile::exists(lockFile(pts)));
    const int after = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
    ::close(after);
}

TEST_F(SharedLine, RefusedOpenLeavesTheHoldersLineExactlyAsItWas)
{
    // A terminal program at 115200 with the line in exclusive mode and an flock on it.
    const int holder = ::open(device.portPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    termios set{};
    ASSERT_EQ(::tcgetattr(holder, &set), 0);
    ::cfmakeraw(&set);
    ::cfsetispeed(&set, B115200);
    ::cfsetospeed(&set, B115200);
    ASSERT_EQ(::tcsetattr(holder, TCSANOW, &set), 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(holder, &before), 0);

    bool modemLinesTouched = false;
    port.setModemLineCall([&](int, int, bool) { return modemLinesTouched = true; });
    const auto [message, detail] = refusal();
    EXPECT_EQ(message, QString("Unable to open com port (win error code: 5)"));
    // Root gets past exclusive mode to the flock, which names its holder; anyone else is stopped
    // at the open. This test holds the master side too, so there it is the far end, not named.
    EXPECT_TRUE(detail.contains(link)) << detail.toStdString();
    EXPECT_FALSE(modemLinesTouched);

    termios after{};
    ASSERT_EQ(::tcgetattr(holder, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), speed_t(B115200));
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "the holder's settings changed";
    int exclusive = 0;
    ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the holder lost its exclusive mode";
    EXPECT_EQ(device.receive(200), QByteArray());
    ::ioctl(holder, TIOCNXCL); // as the holder's close would, were it the line's last
    ::close(holder);

    EXPECT_NO_THROW(port.OpenPort()) << "the holder has left";
}

TEST_F(SharedLine, ExclusiveModeAloneIsEnoughToBeRefusedAndNamesTheHolderNotTheFarEnd)
{
    // This test holds the terminal's master side, as the simulated device does: it is the far
    // end, never the holder. The holder is a child with only the port side open.
    ChildHolder holder(device.portPath(), [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; },
                       {device.deviceFd(), device.portFd()});
    ASSERT_TRUE(holder.holds());

    // The look at the processes finds it before anything opens the line, so its exclusive mode
    // is never read: the holder is named as a program that has the line open.
    const auto [message, detail] = refusal();
    EXPECT_EQ(message, QString("Unable to open com port (win error code: 5)"));
    EXPECT_TRUE(detail.contains(QString("(pid %1), which has it open").arg(holder.pid())))
        << detail.toStdString();
    holder.end();

    // Its exclusive mode outlives it while the far end holds the terminal, as the simulated
    // device does; then the far end alone is left, and no message may name it.
    int exclusive = 0;
    ASSERT_EQ(::ioctl(device.portFd(), TIOCGEXCL, &exclusive), 0);
    ASSERT_EQ(exclusive, 1);
    const auto [again, leftDetail] = refusal();
    EXPECT_TRUE(leftDetail.contains("by another program")) << leftDetail.toStdString();
    EXPECT_FALSE(leftDetail.contains(QString("(pid %1)").arg(::getpid())))
        << leftDetail.toStdString();
    ::ioctl(device.portFd(), TIOCNXCL);
}

TEST_F(SharedLine, ARefusedPressNeverOpensTheLineWhateverHoldsIt)
{
    const QString byId = scratch.filePath("by-id");
    ASSERT_TRUE(QDir().mkpath(byId));
    ASSERT_TRUE(QFile::link(device.portPath(), byId + "/usb-Tessaro_Bench-if00"));
    port.setLinkFolders({byId});
    QProcess sleeper;
    sleeper.start("sleep", {"30"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const QByteArray liveLock = QByteArray::number(sleeper.processId()).rightJustified(10) + '\n';
    const QString pts = QFileInfo(device.portPath()).fileName();
    const std::initializer_list<int> farEnd = {device.deviceFd(), device.portFd()};

    NodeOpens opens(device.portPath());
    ASSERT_TRUE(opens.watching());
    const struct
    {
        const char *meaning;
        std::function<std::function<void()>()> hold; // makes the holder, returns its end
    } rows[] = {
        {"a live program's lock file, with nobody holding the line open (a pulse on a free line)",
         [&] {
             writeFile(lockFile(pts), liveLock);
             return std::function<void()>([&] { QFile::remove(lockFile(pts)); });
         }},
        {"a live program's lock under another name of the node",
         [&] {
             writeFile(lockFile("usb-Tessaro_Bench-if00"), liveLock);
             return std::function<void()>(
                 [&] { QFile::remove(lockFile("usb-Tessaro_Bench-if00")); });
         }},
        {"a program that only has it open",
         [&] {
             auto holder = std::make_shared<ChildHolder>(
                 device.portPath(), [](int) { return true; }, farEnd);
             EXPECT_TRUE(holder->holds());
             return std::function<void()>([holder] { holder->end(); });
         }},
        {"an flock",
         [&] {
             auto holder = std::make_shared<ChildHolder>(
                 device.portPath(), [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; },
                 farEnd);
             EXPECT_TRUE(holder->holds());
             return std::function<void()>([holder] { holder->end(); });
         }},
        {"exclusive mode",
         [&] {
             auto holder = std::make_shared<ChildHolder>(
                 device.portPath(), [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; }, farEnd);
             EXPECT_TRUE(holder->holds());
             return std::function<void()>([this, holder] {
                 holder->end();
                 ::ioctl(device.portFd(), TIOCNXCL); // the far end keeps it otherwise
             });
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const std::function<void()> end = row.hold();
        opens.taken();
        const auto [message, detail] = refusal();
        EXPECT_EQ(message, QString("Unable to open com port (win error code: 5)"))
            << detail.toStdString();
        EXPECT_EQ(opens.taken(), 0)
            << "the refused press opened the line: " << detail.toStdString();
        end();
    }
    // The watch sees our opens: a press on the free line opens it.
    EXPECT_EQ(refusal().first, QString());
    EXPECT_GT(opens.taken(), 0);
    port.ClosePort();
    sleeper.kill();
    sleeper.waitForFinished();
}

TEST_F(SharedLine, AHolderThroughABindMountInAMountNamespaceOfItsOwnIsRefusedBeforeTheOpen)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to make a mount namespace";
    // The holder's path names nothing in our namespace: only the device it opened is the line.
    const QString mountPoint = scratch.filePath("bench-line");
    QFile(mountPoint).open(QIODevice::WriteOnly);
    const std::initializer_list<int> farEnd = {device.deviceFd(), device.portFd()};
    NodeOpens opens(device.portPath());
    ASSERT_TRUE(opens.watching());
    const struct
    {
        const char *meaning;
        std::function<bool(int)> take;
        const char *says;
    } rows[] = {
        {"a program that only has it open", [](int) { return true; }, "which has it open"},
        {"an flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, "holds a lock"},
        {"exclusive mode", [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; }, "which has it open"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        ChildHolder holder(device.portPath(), row.take, farEnd, mountPoint);
        ASSERT_TRUE(holder.holds());
        opens.taken();
        const auto [message, detail] = refusal();
        EXPECT_EQ(message, QString("Unable to open com port (win error code: 5)"))
            << detail.toStdString();
        EXPECT_TRUE(detail.contains(QString("(pid %1)").arg(holder.pid()))) << detail.toStdString();
        EXPECT_TRUE(detail.contains(row.says)) << detail.toStdString();
        EXPECT_EQ(opens.taken(), 0) << "the refused press opened the line";
        EXPECT_EQ(device.receive(100), QByteArray()) << "the refused press wrote to the line";
        holder.end();
        ::ioctl(device.portFd(), TIOCNXCL);
    }
    EXPECT_EQ(refusal().first, QString()) << "still refused after the holders went";
    port.ClosePort();
}

TEST_F(SharedLine, AHolderThatOpensTheLineBetweenTheLookAndOurOpenIsFoundBeforeAnythingIsSent)
{
    // Both looks: through the watch of a program that lives for many presses, and through
    // every process.
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "the watch" : "every process");
        // The same processes under another name of their folder: no watch stands in for them.
        const QString procRoot = watched ? kProcRoot : QStringLiteral("/proc/.");
        auto guard = LineGuard::take(device.portPath(), lockDir, {}, procRoot);
        ASSERT_TRUE(guard) << guard.error().detail.toStdString();
        // Nothing else opened the line: our own opens are all the watch counts.
        EXPECT_TRUE((*guard)->confirmAlone(1));
        ChildHolder racer(device.portPath(), [](int) { return true; },
                          {device.deviceFd(), device.portFd()});
        ASSERT_TRUE(racer.holds());
        const auto alone = (*guard)->confirmAlone(1);
        ASSERT_FALSE(alone);
        EXPECT_EQ(alone.error().reason, LineRefusal::Reason::Held);
        EXPECT_TRUE(alone.error().detail.contains(QString("(pid %1)").arg(racer.pid())))
            << alone.error().detail.toStdString();
        racer.end();
        guard->reset();
    }
}

TEST_F(SharedLine, ProgramThatOnlyOpensTheLineHoldsItUnderAnyName)
{
    // cat, or a script with pyserial's defaults, on a link in another folder: no lock file, no
    // flock, no exclusive mode.
    QTemporaryDir elsewhere;
    const QString otherLink = elsewhere.filePath("ttyScript");
    ASSERT_TRUE(QFile::link(device.portPath(), otherLink));
    QProcess script;
    ASSERT_TRUE(holdOpen(script, otherLink, device.portPath()));

    const auto [message, detail] = refusal();
    EXPECT_EQ(message, QString("Unable to open com port (win error code: 5)"));
    EXPECT_TRUE(
        detail.contains(QString("sleep (pid %1), which has it open").arg(script.processId())))
        << detail.toStdString();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(device.receive(200), QByteArray()) << "the refused open wrote to the line";
    EXPECT_EQ(QDir(lockDir).entryList(QDir::Files), QStringList()) << "a lock file was left";
    // The holder is found where the guard is told processes are: in a /proc of no processes,
    // none.
    QTemporaryDir noProcesses;
    EXPECT_TRUE(LineGuard::take(device.portPath(), lockDir, {}, noProcesses.path()))
        << "the guard looked for holders elsewhere than it was told";

    script.kill();
    script.waitForFinished();
    EXPECT_EQ(refusal().first, QString()) << "still refused after the holder went";
    port.ClosePort();
}

// A folder laid out as /proc lays out the processes, for holders that no real process can be.
class FakeProc
{
public:
    QString root() const { return m_dir.path(); }
    // A process, without descriptors as yet.
    QString process(const QString &pid) const
    {
        const QString folder = m_dir.filePath(pid);
        QDir().mkpath(folder + "/fd");
        QDir().mkpath(folder + "/fdinfo");
        return folder;
    }
    // count processes from pid first on, none of them with a descriptor.
    void processes(int first, int count) const
    {
        for (int pid = first; pid < first + count; ++pid)
            process(QString::number(pid));
    }
    // Descriptor fd of pid opens target; info is its fdinfo.
    void open(const QString &pid, int fd, const QString &target, const QByteArray &info = {}) const
    {
        const QString folder = process(pid);
        QFile::link(target, QString("%1/fd/%2").arg(folder).arg(fd));
        QFile file(QString("%1/fdinfo/%2").arg(folder).arg(fd));
        if (file.open(QIODevice::WriteOnly))
            file.write("pos:\t0\nflags:\t02\n" + info);
    }

private:
    QTemporaryDir m_dir;
};

TEST(LineHolders, TheMasterOfAnotherTerminalWhoseNumberBeginsAlikeMakesNoFarEnd)
{
    PseudoTerminal line;
    const auto device = OpenDevice::of(line.portPath());
    ASSERT_TRUE(device);
    const QString index = QFileInfo(line.portPath()).fileName(); // "3" of /dev/pts/3
    FakeProc proc;
    // It has the line open, and the master of terminal 30-something, not of this one.
    proc.open("4242", 3, line.portPath());
    proc.open("4242", 4, "/dev/ptmx", "tty-index:\t" + index.toLatin1() + "7\n");
    EXPECT_EQ(processHolding(*device, -1, proc.root()), 4242);
    // With this terminal's master it plays the device on the line.
    proc.open("4242", 5, "/dev/ptmx", "tty-index:\t" + index.toLatin1() + "\n");
    EXPECT_EQ(processHolding(*device, -1, proc.root()), 0);
}

TEST(LineHolders, AHolderIsSeenAmongThousandsOfProcessesWhereverItStands)
{
    PseudoTerminal line;
    const auto device = OpenDevice::of(line.portPath());
    ASSERT_TRUE(device);
    FakeProc proc;
    proc.processes(10000, 3000);
    // In the order the folder lists them: the last stands past the first read of a large
    // folder, and the look is shared out among threads, each taking its own stretch.
    QStringList listed;
    if (DIR *dir = ::opendir(QFile::encodeName(proc.root()).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                listed.append(QString::fromLatin1(entry->d_name));
        }
        ::closedir(dir);
    }
    ASSERT_EQ(listed.size(), 3000);
    EXPECT_EQ(processHolding(*device, -1, proc.root()), 0);
    for (const QString &holder : {listed.first(), listed[1500], listed[2999 - 7], listed.last()}) {
        proc.open(holder, 3, line.portPath());
        EXPECT_EQ(processHolding(*device, -1, proc.root()), holder.toLongLong());
        QFile::remove(QString("%1/%2/fd/3").arg(proc.root(), holder));
    }
    EXPECT_EQ(processHolding(*device, -1, proc.root()), 0);
}

TEST(LineHolders, TheLookIsWholeForAUserWhoMayStartNoMoreThreads)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to hand the look to a user without threads";
    PseudoTerminal line;
    const auto device = OpenDevice::of(line.portPath());
    ASSERT_TRUE(device);
    // Enough processes for several threads to share the look.
    FakeProc proc;
    proc.processes(10000, 800);
    proc.open("10799", 3, line.portPath());
    ASSERT_EQ(::chmod(QFile::encodeName(proc.root()).constData(), 0755), 0);
    EXPECT_EQ(asNormalUser([&] {
                  const rlimit none{0, 0};
                  if (::setrlimit(RLIMIT_NPROC, &none) != 0)
                      return 2;
                  return processHolding(*device, -1, proc.root()) == 10799 ? 0 : 1;
              }),
              0);
}

TEST(LineHolders, OurOwnDescriptorIsNoHolderAndAnFlockNamesItsHolder)
{
    // The far end in a child, so that this process holds nothing of the line but what it opens.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t farEnd = ::fork();
    if (farEnd == 0) {
        PseudoTerminal line;
        const QByteArray path = line.portPath().toLocal8Bit() + '\n';
        [[maybe_unused]] const ssize_t n = ::write(channel[1], path.constData(), path.size());
        ::pause();
        ::_exit(0);
    }
    char buffer[256] = {};
    ASSERT_GT(::read(channel[0], buffer, sizeof buffer - 1), 0);
    const QString port = QString::fromLocal8Bit(buffer).trimmed();
    const int own = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(own, 0);

    EXPECT_EQ(processHolding(port, own), 0) << "we named ourselves as the holder";
    EXPECT_EQ(processHolding(port), ::getpid()) << "a descriptor that is not the one skipped";

    ChildHolder locker(port, [](int fd) { return ::flock(fd, LOCK_EX) == 0; });
    ASSERT_TRUE(locker.holds());
    EXPECT_EQ(flockHolder(own), locker.pid());

    locker.end();
    ::kill(farEnd, SIGKILL);
    ::waitpid(farEnd, nullptr, 0);
    ::close(own);
    ::close(channel[0]);
    ::close(channel[1]);
}

TEST(LineHolders, AnFlockCountsOnTheLinesOwnNodeOnlyWhateverItsNumberBeginsWith)
{
    // /proc/locks names a file by its file system and inode: pts/1 is inode 4, pts/37 inode 40.
    QTemporaryDir scratch;
    const QString locks = scratch.filePath("locks");
    writeFile(locks, "1: FLOCK  ADVISORY  WRITE 31116 00:1a:40 0 EOF\n"
                     "2: POSIX  ADVISORY  WRITE 31117 00:1a:4 0 EOF\n");
    const dev_t devpts = makedev(0, 0x1a);
    const struct
    {
        const char *meaning;
        NodeId node;
        qint64 skip;
        qint64 holder;
    } rows[] = {
        {"the node the flock is on", {devpts, 40}, 0, 31116},
        {"a node whose number the flock's begins with", {devpts, 4}, 0, 0},
        {"a node whose number begins with the flock's", {devpts, 401}, 0, 0},
        {"the same inode on another file system", {makedev(0, 0x1b), 40}, 0, 0},
        {"the flock of the process left out", {devpts, 40}, 31116, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        EXPECT_EQ(flockHolder(QList<NodeId>{row.node}, row.skip, locks), row.holder);
    }
    EXPECT_EQ(flockHolder(QList<NodeId>{{devpts, 4}, {devpts, 40}}, 0, locks), 31116)
        << "one of several nodes";
}

TEST(ModemLines, WhatTheOpenClearsAndSetsFollowsTheSettings)
{
    const auto with = [](TDTRFlowControl dtr, TRTSFlowControl rts) {
        TComFlowControl flow;
        flow.ControlDTR = dtr;
        flow.ControlRTS = rts;
        return modemLinesFor(flow);
    };
    using D = TDTRFlowControl;
    using R = TRTSFlowControl;
    EXPECT_EQ(modemLinesFor({}), (ModemLineChange{TIOCM_DTR | TIOCM_RTS, 0}))
        << "the tool's own settings hold both off";
    EXPECT_EQ(with(D::dtrEnable, R::rtsDisable), (ModemLineChange{TIOCM_RTS, TIOCM_DTR}));
    EXPECT_EQ(with(D::dtrDisable, R::rtsEnable), (ModemLineChange{TIOCM_DTR, TIOCM_RTS}));
    EXPECT_EQ(with(D::dtrDisable, R::rtsHandshake), (ModemLineChange{TIOCM_DTR, 0}));
}

TEST_F(SharedLine, DtrAndRtsAreClearedRightAfterTheOpenBeforeAnythingIsWritten)
{
    struct Call
    {
        int lines;
        bool on;
        QByteArray heardSoFar;
    };
    QList<Call> calls;
    port.setModemLineCall([&](int fd, int lines, bool on) {
        calls.append({lines, on, device.receive(0, 0)});
        return changeModemLines(fd, lines, on);
    });
    port.OpenPort();
    port.WriteText("FR11");

    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].lines, TIOCM_DTR | TIOCM_RTS);
    EXPECT_FALSE(calls[0].on) << "raised instead of dropped";
    EXPECT_EQ(calls[0].heardSoFar, QByteArray());
    EXPECT_EQ(device.receive(), QByteArray("FR11"));
}

TEST_F(SharedLine, ModemLinesThatCannotBeDroppedFailTheStepWithTheSystemsReason)
{
    port.setModemLineCall([](int, int, bool) {
        errno = EIO;
        return false;
    });
    try {
        port.OpenPort();
        FAIL() << "the port opened";
    } catch (const EComPort &e) {
        EXPECT_TRUE(e.message().startsWith("SetCommState function failed"))
            << e.message().toStdString();
        EXPECT_TRUE(e.detail().contains(QString::fromLocal8Bit(strerror(EIO))))
            << e.detail().toStdString();
        EXPECT_FALSE(e.detail().contains("No error")) << e.detail().toStdString();
    }
    EXPECT_FALSE(port.Connected());
}

TEST_F(SharedLine, WhatAChatteringDeviceSendsToAnOpenPortIsBounded)
{
    // Once as after a normal open, once after a read that failed half way: the port stays open
    // after a "Problem", and its bound must hold there too.
    for (const bool afterFailedRead : {false, true}) {
        SCOPED_TRACE(afterFailedRead ? "after a failed read" : "after the open");
        port.ClosePort();
        bool queuesFail = false;
        TtyQueues queues;
        queues.unread = [&](int fd) -> Expected<int, int> {
            if (!queuesFail)
                return unreadBytes(fd);
            return Unexpected{EIO};
        };
        port.setTtyQueues(queues);
        port.OpenPort();
        if (afterFailedRead) {
            ASSERT_TRUE(device.sendAndSettle("x"));
            queuesFail = true;
            EXPECT_THROW(port.ReadWaiting(100), std::exception);
            queuesFail = false;
            ASSERT_TRUE(port.Connected());
        }
        expectChatterBounded();
    }
}

void SharedLine::expectChatterBounded()
{
    // The port sits open between exchanges (after a "Problem") while the device keeps sending.
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    const QByteArray chunk(512, '*');
    while (clock.elapsed() < 500 && sent < (1 << 20)) {
        const ssize_t n = ::write(device.deviceFd(), chunk.constData(), size_t(chunk.size()));
        if (n > 0)
            sent += n;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    const int bound = port.settings().Buffer.InputSize + 4096; // ours plus the driver's queue
    ASSERT_GT(sent, 4 * bound) << "the device could not send enough to show a bound";

    const int n = port.WaitingCount();
    EXPECT_GT(n, 0);
    EXPECT_LE(n, bound);
    EXPECT_EQ(port.ReadWaiting(n).size(), n) << "every counted byte is handed out";
}

} // namespace
