#include "guard/lineholders.h"
#include "guard/lockfiles.h"

#include "support/buttontable.h"
#include "support/lineleftovers.h"
#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The real tool against the simulated device, each in its own process. The device's virtual
// port is a link in a scratch runtime folder, where the tool looks for the user's own ports.
struct EndToEnd : ::testing::Test
{
    ScratchRuntime runtime;
    QString link = runtime.portPath();
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<ToolProcess> tool;
    QString entry;

    void SetUp() override { ASSERT_TRUE(runtime.activate()); }

    // Starts the device, then the tool (which lists ports at start-up), and chooses the
    // device's entry: the tool's COM1 may be a real port of this machine.
    void start(const QStringList &simOptions = {})
    {
        sim = std::make_unique<SimProcess>(link, simOptions);
        ASSERT_TRUE(sim->started());
        tool = std::make_unique<ToolProcess>();
        entry = tool->entryFor(link);
        ASSERT_FALSE(entry.isEmpty()) << tool->command("entries").toStdString();
        ASSERT_EQ(tool->command("choose " + entry), QString("ok"));
    }

    QString press(const char *button) { return tool->command(QStringLiteral("press ") + button); }

    void TearDown() override
    {
        tool.reset();
        sim.reset();
    }
};

TEST_F(EndToEnd, EveryButtonSendsItsTelegramAndShowsTheDevicesAnswer)
{
    start();
    QStringList expectedTelegrams;
    for (const ButtonRow &row : kButtonTable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(press(row.name), "result " + row.simResult());
        expectedTelegrams << QString::fromLatin1(row.telegram());
    }
    EXPECT_EQ(sim->telegrams(), expectedTelegrams);
}

TEST_F(EndToEnd, AnyByteValueTheDeviceSendsIsShownAndCounted)
{
    start({"--reply", "FR11=4\\0\\r\\n\\xe42"});
    EXPECT_EQ(press("Btn_11"), QString::fromUtf8("result 4\u2400\u240D\u240A\u00E42 [6]"));
}

TEST_F(EndToEnd, LateAnswerShowsQuestionMarksAndDoesNotLeakIntoTheNextPress)
{
    start({"--delay", "300"});
    EXPECT_EQ(press("Btn_11"), QString("result ???"));
    QThread::msleep(400); // the late answer arrives while the port is closed
    EXPECT_EQ(press("Btn_12"), QString("result ???"));
    EXPECT_EQ(sim->telegrams(), QStringList({"FR11", "FR12"}));
}

TEST_F(EndToEnd, AnswerSplitAcrossTheWaitShowsWhatArrivedInTime)
{
    start({"--split", "--split-gap", "400"});
    EXPECT_EQ(press("Btn_11"), QString("result +02 [3]"));
}

TEST_F(EndToEnd, ChatterWhileThePortIsClosedNeverShowsAndChatterDuringTheWaitIsCounted)
{
    start({"--chatter"});
    QThread::msleep(1000); // some fifty bytes pile up while the port is closed
    static const QRegularExpression shown(
        QStringLiteral("^result (\\**)\\+021\\.47(\\**) \\[(\\d+)\\]$"));
    for (const char *button : {"Btn_11", "Btn_11"}) {
        const QString answer = press(button);
        const auto match = shown.match(answer);
        ASSERT_TRUE(match.hasMatch()) << answer.toStdString();
        const int stars = int(match.captured(1).size() + match.captured(2).size());
        EXPECT_EQ(match.captured(3).toInt(), 7 + stars);
        EXPECT_LE(stars, 15) << "only what came during the exchange";
    }
    const QString command = press("Btn_CL01");
    EXPECT_TRUE(QRegularExpression("^result \\**CL01 OK\\** \\[\\d+\\]$").match(command).hasMatch())
        << command.toStdString();
}

TEST_F(EndToEnd, DeviceHangingUpDuringTheWaitShowsProblemAndTheNextPressWorksOnceItIsBack)
{
    start({"--hangup-after", "0"});
    EXPECT_EQ(press("Btn_11"), QString("result Problem"));

    sim = std::make_unique<SimProcess>(link);
    ASSERT_TRUE(sim->started());
    EXPECT_EQ(press("Btn_11"), QString("result +021.47 [7]"));
}

TEST_F(EndToEnd, PortHeldByAnotherProgramShowsAccessDenied)
{
    start();
    const int held = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(press("Btn_11"),
              QString("box protokoll-test\tUnable to open com port (win error code: 5)"));
    EXPECT_EQ(tool->command("text Panel1"), QString());
    ::close(held);
    EXPECT_EQ(press("Btn_11"), QString("result +021.47 [7]"));
}

TEST_F(EndToEnd, PortThatVanishedAfterStartUpShowsTheMissingPort)
{
    start();
    sim.reset();
    ASSERT_FALSE(QFileInfo::exists(link));
    EXPECT_EQ(press("Btn_11"),
              QString("box protokoll-test\tUnable to open com port (win error code: 2)"));
}

TEST_F(EndToEnd, ClosingTheWindowEndsTheProgram)
{
    start();
    EXPECT_EQ(tool->command("close"), QString("ok"));
    EXPECT_TRUE(tool->waitForExit(5000));
    EXPECT_EQ(tool->exitCode(), 0);
}

TEST_F(EndToEnd, ClosingTheWindowDuringTheWaitEndsTheProgramOnceTheExchangeIsDone)
{
    start({"--delay", "50"});
    // The close arrives while the press waits for its answer.
    tool->send("press Btn_11\n");
    QThread::msleep(40);
    tool->send("close\n");
    EXPECT_TRUE(tool->waitForExit(5000));
    EXPECT_EQ(tool->exitCode(), 0);
    EXPECT_EQ(sim->telegrams(), QStringList({"FR11"}));
}

TEST(WindowStopSignal, SigtermDuringTheWaitEndsTheProgramOnceTheExchangeHasLetGoOfTheLine)
{
    // A line of the test's own, which answers nothing and heals nothing: what the window leaves
    // on it stays for the test to see.
    ScratchRuntime runtime;
    ASSERT_TRUE(runtime.activate());
    PseudoTerminal device;
    ASSERT_TRUE(QFile::link(device.portPath(), runtime.portPath()));
    // A parent may start the window with SIGTERM blocked (blocked is not ignored).
    Launch blockedByTheParent;
    blockedByTheParent.inChild = [] {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round == 0   ? "the signal"
                     : round == 1 ? "the signal, which the parent blocked"
                                  : "the next press");
        ToolProcess tool(round == 1 ? blockedByTheParent : Launch{});
        const QString entry = tool.entryFor(runtime.portPath());
        ASSERT_FALSE(entry.isEmpty()) << tool.command("entries").toStdString();
        ASSERT_EQ(tool.command("choose " + entry), QString("ok"));
        if (round == 2) {
            EXPECT_EQ(tool.command("press Btn_12"), QString("result ???"));
            EXPECT_EQ(device.receive(), QByteArray("FR12"));
            break;
        }
        tool.send("press Btn_11\n");
        EXPECT_EQ(device.receive(5000, 5), QByteArray("FR11"));
        ::kill(pid_t(tool.processId()), SIGTERM);
        ASSERT_TRUE(tool.waitForExit(5000));
        EXPECT_TRUE(tool.exitedNormally()) << "it died of the signal";
        EXPECT_EQ(tool.exitCode(), 128 + SIGTERM);
        EXPECT_FALSE(exclusiveModeOn(device.portFd())) << "the line was left in exclusive mode";
        EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
    }
}

// A user who is not root: the simulated device makes its port in that user's runtime folder
// by itself, and the window, run by the same user, lists it and is answered on it.
TEST(NormalUser, GetsTheVirtualPortInTheRuntimeFolderAndIsAnsweredOnIt)
{
    QTemporaryDir programs;
    Launch asUser;
    // Qt names its stand-in runtime folder after the account, whatever USER says (setpriv and
    // sudo -u leave it as it was, or unset).
    QString user = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name);
    if (::getuid() == 0) {
        asUser.prefix =
            QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        user = QString::fromLocal8Bit(::getpwuid(65534)->pw_name);
        // The build folder may lie where nobody cannot reach it; copies of the programs can.
        const QDir to(programs.path());
        ASSERT_TRUE(to.mkpath("plugins/generic"));
        ASSERT_TRUE(QFile::copy(toolBinary(), to.filePath("protokoll-test")));
        ASSERT_TRUE(QFile::copy(simBinary(), to.filePath("protokoll-sim")));
        ASSERT_TRUE(QFile::copy(cliBinary(), to.filePath("protokoll-cli")));
        ASSERT_TRUE(QFile::copy(driverPluginPath() + "/generic/libprotokolldriver.so",
                                to.filePath("plugins/generic/libprotokolldriver.so")));
        ASSERT_EQ(::chmod(QFile::encodeName(programs.path()), 0755), 0);
        asUser.programDir = programs.path();
    }
    asUser.defaultLink = true;
    asUser.env.remove("XDG_RUNTIME_DIR");
    for (bool sessionSetsIt : {true, false}) {
        SCOPED_TRACE(sessionSetsIt ? "XDG_RUNTIME_DIR set" : "no XDG_RUNTIME_DIR, as after su -");
        QTemporaryDir scratch;
        if (::getuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(scratch.path()), 65534, 65534), 0);
        }
        Launch launch = asUser;
        launch.env.insert("HOME", scratch.path());
        // Without the variable, the folder Qt takes in its place, in a scratch TMPDIR.
        launch.env.insert("TMPDIR", scratch.path());
        const QString runtime =
            sessionSetsIt ? scratch.path() : scratch.filePath("runtime-" + user);
        if (sessionSetsIt)
            launch.env.insert("XDG_RUNTIME_DIR", runtime);
        const QString link = runtime + "/protokoll-test/ttyV0";

        const QString ready = runtime + "/protokoll-sim.ready";
        SimProcess sim(link, {"--ready-file", ready}, launch);
        ASSERT_TRUE(sim.started()) << sim.log().join('\n').toStdString();
        const QString serving = sim.log().first();
        EXPECT_TRUE(serving.contains("serving virtual port " + link)) << serving.toStdString();
        for (const QString &folder : {runtime, runtime + "/protokoll-test"}) {
            EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0)
                << folder.toStdString() << " is open to others";
        }

        QProcess list;
        list.setProcessEnvironment(launch.env);
        QStringList arguments = launch.prefix;
        arguments << (launch.programDir.isEmpty() ? cliBinary()
                                                  : launch.programDir + "/protokoll-cli")
                  << "--list-ports";
        list.start(arguments.takeFirst(), arguments);
        ASSERT_TRUE(list.waitForFinished(10000));
        EXPECT_TRUE(QString::fromUtf8(list.readAllStandardOutput()).contains("\t" + link + "\t"))
            << "protokoll-cli does not list the link";

        ToolProcess tool(launch);
        const QString entry = tool.entryFor(link);
        ASSERT_FALSE(entry.isEmpty()) << tool.command("entries").toStdString();
        EXPECT_TRUE(serving.endsWith("the tool lists it as " + entry)) << serving.toStdString();
        // What a script reads in place of the sentence above.
        QFile readyFile(ready);
        ASSERT_TRUE(readyFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(readyFile.readAll(), ("port=" + link + "\ncom=" + entry + "\n").toUtf8());
        ASSERT_EQ(tool.command("choose " + entry), QString("ok"));
        EXPECT_EQ(tool.command("press Btn_11"), QString("result +021.47 [7]"));
        tool.command("close");
        sim.stop();
        EXPECT_FALSE(QFileInfo::exists(link)) << "the link was left behind";
    }
}

TEST(NoDisplay, TheWindowSaysInOneLineThatItNeedsAGraphicalSession)
{
    const struct
    {
        const char *meaning;
        const char *display;
        QString says;
    } rows[] = {
        {"no DISPLAY at all", nullptr, "DISPLAY is not set"},
        {"a DISPLAY nobody serves", ":97", "DISPLAY=:97 names no display it can open"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        if (row.display)
            env.insert("DISPLAY", row.display);
        QProcess window;
        window.setProcessEnvironment(env);
        window.start(toolBinary(), {});
        ASSERT_TRUE(window.waitForFinished(20000));
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << "it aborted";
        EXPECT_EQ(window.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(window.readAllStandardError()),
                  "protokoll-test needs a graphical session: " + row.says + "\n");
    }
}

// Terminal programs a test bench runs beside the tool: minicom, which writes a UUCP lock file,
// and picocom, which takes an flock. Each holds the line at 115200 while the tool is pressed.
TEST_F(EndToEnd, TerminalProgramHoldingTheLineKeepsItAndThePressIsRefused)
{
    start();
    const struct
    {
        const char *program;
        QStringList command;
        QByteArray quitKeys; // none: it quits when its terminal hangs up
    } rows[] = {
        {"minicom", {"minicom", "-D", link, "-b", "115200"}, {}},
        {"picocom", {"picocom", "-b", "115200", link}, "\x01\x18"}, // C-a C-x
    };
    int ran = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program);
        if (QStandardPaths::findExecutable(row.program).isEmpty())
            continue;
        ++ran;
        // It runs in a terminal of its own, as when a person starts it.
        PseudoTerminal terminal;
        const winsize size{24, 80, 0, 0};
        ::ioctl(terminal.deviceFd(), TIOCSWINSZ, &size);
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TERM", "xterm");
        // minicom writes minicom.log into the home folder: a scratch one, not the user's.
        ASSERT_TRUE(QDir().mkpath(runtime.filePath("home")));
        env.insert("HOME", runtime.filePath("home"));
        holder.setProcessEnvironment(env);
        holder.setChildProcessModifier([tty = terminal.portPath().toLocal8Bit()] {
            ::setsid();
            const int fd = ::open(tty.constData(), O_RDWR);
            for (int stdFd : {0, 1, 2})
                ::dup2(fd, stdFd);
        });
        holder.start(row.command.first(), row.command.mid(1));
        ASSERT_TRUE(holder.waitForStarted());
        const int ours = ::open(link.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(ours, 0);
        termios held{};
        // Only a holder that hangs takes a minute; a loaded machine may take seconds.
        QElapsedTimer takingTheLine;
        takingTheLine.start();
        while (takingTheLine.elapsed() < 60000 && cfgetospeed(&held) != B115200) {
            QThread::msleep(20);
            ::tcgetattr(ours, &held);
        }
        ASSERT_EQ(cfgetospeed(&held), speed_t(B115200)) << "the holder never took the line";
        const QStringList locksBefore = QDir("/var/lock").entryList({"LCK..*"}, QDir::Files);
        // The holder's own lock files: other tests running beside this one lock their lines too.
        QMap<QString, QByteArray> lockContent;
        for (const QString &lock : locksBefore) {
            QFile file("/var/lock/" + lock);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            if (programOf(lockFilePid(content)) == QLatin1String(row.program))
                lockContent[lock] = content;
        }
        if (QLatin1String(row.program) == QLatin1String("minicom")) {
            EXPECT_FALSE(lockContent.isEmpty()) << "no lock file of minicom's to watch";
        }

        EXPECT_EQ(press("Btn_11"),
                  QString("box protokoll-test\tUnable to open com port (win error code: 5)"));
        termios after{};
        ASSERT_EQ(::tcgetattr(ours, &after), 0);
        EXPECT_EQ(0, std::memcmp(&held, &after, sizeof held)) << "the holder's line changed";
        for (auto it = lockContent.cbegin(); it != lockContent.cend(); ++it) {
            QFile file("/var/lock/" + it.key());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly))
                << "a lock file went: " << it.key().toStdString();
            EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(sim->telegrams(), QStringList()) << "the telegram reached the device";
        ::close(ours);

        // The program leaves as its user makes it leave.
        terminal.receive(0, 0);
        if (row.quitKeys.isEmpty())
            ::kill(pid_t(holder.processId()), SIGHUP);
        else
            terminal.send(row.quitKeys);
        ASSERT_TRUE(holder.waitForFinished(60000));
        EXPECT_EQ(press("Btn_11"), QString("result +021.47 [7]"));
        EXPECT_EQ(sim->telegrams(), QStringList({"FR11"}));
        sim.reset(); // a fresh device, and log, for the next holder
        sim = std::make_unique<SimProcess>(link);
        ASSERT_TRUE(sim->started());
    }
    if (ran == 0)
        GTEST_SKIP() << "neither minicom nor picocom is installed";
}

} // namespace
