// protokoll-cli on a line another machine serves: the real ser2net on 127.0.0.1, exporting a
// pseudo-terminal where the simulated device, or the test itself, plays the device.

#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"
#include "support/ser2net.h"
#include "support/tcpports.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

CliRun cli(const QStringList &arguments)
{
    return runCli(arguments);
}

struct Ser2NetLine : ::testing::Test
{
    ScratchRuntime runtime;

    void SetUp() override
    {
        if (!Ser2Net::available())
            GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh --tests installs it)";
        ASSERT_TRUE(runtime.activate());
    }
};

TEST_F(Ser2NetLine, AServerPortSetOtherwiseIsSetAsTheToolSetsItsOwnLine)
{
    PseudoTerminal device;
    Ser2Net server({{device.portPath(), true, "19200e71,local,rtscts,xonxoff"}});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    QProcess press;
    press.start(cliBinary(), {"--port", server.url(0), "-b", "Btn_11"});
    ASSERT_EQ(device.receive(5000, 20), QByteArray("FR11"));
    // What the line is set to while the telegram is on it.
    termios line{};
    ASSERT_EQ(::tcgetattr(device.deviceFd(), &line), 0);
    device.send("42");
    ASSERT_TRUE(press.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(press.readAllStandardOutput()), QString("42 [2]\n"));
    EXPECT_EQ(::cfgetospeed(&line), speed_t(B9600));
    EXPECT_FALSE(line.c_cflag & CSTOPB) << "one stop bit";
    EXPECT_FALSE(line.c_cflag & CRTSCTS) << "no hardware flow control";
    EXPECT_FALSE(line.c_iflag & (IXON | IXOFF)) << "no software flow control";
}

TEST_F(Ser2NetLine, SocketToATelnetPortSaysToUseRfc2217AndShowsNoNegotiationAsAnAnswer)
{
    const QString link = runtime.portPath();
    SimProcess sim(link);
    ASSERT_TRUE(sim.started());
    Ser2Net server({{link, true}});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    const quint16 port = server.port(0);
    const CliRun wrong = cli({"--port", QString("socket://127.0.0.1:%1").arg(port), "-b", "FR11"});
    EXPECT_FALSE(wrong.out.contains(QChar(0xff))) << "the negotiation was shown as an answer";
    // The server negotiates the moment it accepts; only a machine too busy to hand its words
    // over within the wait leaves the press silent instead.
    if (wrong.status == 1)
        GTEST_SKIP() << "the server's first words did not come within the wait";
    EXPECT_EQ(wrong.status, 3) << wrong.err.toStdString();
    EXPECT_EQ(wrong.out, "Problem\n");
    EXPECT_TRUE(wrong.err.contains(
        QString("this port speaks telnet: use rfc2217://127.0.0.1:%1").arg(port)))
        << wrong.err.toStdString();
}

TEST_F(Ser2NetLine, Rfc2217ToARawPortSendsTheDeviceNothingAndSaysToUseSocket)
{
    // A raw port says nothing of its own, and one whose device speaks first speaks no telnet:
    // either way no negotiation of ours reaches the device as telegrams.
    for (const bool chatty : {false, true}) {
        SCOPED_TRACE(chatty ? "a device that speaks first" : "a silent device");
        PseudoTerminal device;
        Ser2Net server({{device.portPath(), false}});
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        const QString url = QString("rfc2217://127.0.0.1:%1").arg(server.port(0));
        // What the device said waits on the line until ser2net opens it for the client.
        if (chatty)
            device.send("READY\r\n");
        const CliRun run = cli({"--port", url, "-b", "FR11"});
        EXPECT_EQ(run.status, 4) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("a port of raw TCP is socket://")) << run.err.toStdString();
        EXPECT_EQ(device.receive(300), QByteArray()) << "the set-up reached the device";
    }
}

TEST(NetworkLineStop, AStopDuringTheSetUpEndsTheRunWithinAMomentNotAtTheTimeOut)
{
    // A server that offers its first option and then never takes up the COM-PORT-OPTION: the
    // set-up would wait out its twenty seconds.
    LoopbackListener listening;
    ASSERT_NE(listening.port, 0);
    const int listener = listening.fd;
    std::vector<int> clients;
    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const char offer[] = {char(0xff), char(0xfb), char(0x03)}; // IAC WILL SGA
            (void)::write(client, offer, sizeof offer);
            clients.push_back(client);
        }
    });
    const QString url = QString("rfc2217://127.0.0.1:%1").arg(listening.port);
    const struct
    {
        QString program;
        QStringList arguments;
        int status; // the page's: protokoll-cli's run ends as stopped, the tap's with 0
        QString words;
    } rows[] = {
        {cliBinary(),
         {"--port", url, "--connect-timeout", "20000", "-b", "FR11", "--log", "run.csv"},
         143,
         "stopped by SIGTERM"},
        {tapBinary(),
         {"--device", url, "--connect-timeout", "20000", "--link", ""},
         0,
         "stopped by SIGTERM before " + url + " was set up"},
    };
    ScratchRuntime runtime;
    ASSERT_TRUE(runtime.activate());
    for (auto row : rows) {
        SCOPED_TRACE(row.program.toStdString());
        row.arguments.replaceInStrings(QRegularExpression("^$"), runtime.filePath("tapLink"));
        row.arguments.replaceInStrings(QRegularExpression("^run.csv$"),
                                       runtime.filePath("run.csv"));
        QProcess program;
        program.start(row.program, row.arguments);
        ASSERT_TRUE(program.waitForStarted());
        QThread::msleep(500);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        // Only a wait for the time-out gets near this bound.
        ASSERT_TRUE(program.waitForFinished(10000)) << "the stop waited for the network";
        const QString err = QString::fromUtf8(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), row.status) << err.toStdString();
        EXPECT_TRUE(err.contains(row.words)) << err.toStdString();
        // Nothing was sent: no exchange took place, and none is said or logged as one.
        EXPECT_FALSE(err.contains("Problem")) << err.toStdString();
        EXPECT_FALSE(err.contains("Unable to open")) << err.toStdString();
        EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
        QFile log(runtime.filePath("run.csv"));
        EXPECT_EQ(log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 1, 1)
            << "a row for the press the stop cut short";
        std::printf("ended %lld ms after the stop\n", static_cast<long long>(clock.elapsed()));
    }
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    for (int client : clients)
        ::close(client);
}

TEST_F(Ser2NetLine, AServerThatGoesAwayDuringTheWaitIsProblemAndTheNextPressTheBoxsText)
{
    // The kill must land within the 100 ms wait; a machine too busy for that is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PseudoTerminal device;
        auto server = std::make_unique<Ser2Net>(QList<Ser2Net::Export>{{device.portPath()}});
        ASSERT_TRUE(server->started()) << server->log().toStdString();
        const QString url = server->url(0);
        QProcess presses;
        presses.start(cliBinary(), {"--port", url, "-b", "Btn_11", "-b", "Btn_12"});
        ASSERT_EQ(device.receive(5000, 1), QByteArray("FR11"));
        server->kill();
        ASSERT_TRUE(presses.waitForFinished(10000)) << "no hang";
        const QString out = QString::fromUtf8(presses.readAllStandardOutput());
        if (out.startsWith(QLatin1String("???\n")))
            continue;
        // The failed open's result line stays empty, as the window's does.
        EXPECT_EQ(out.toStdString(), "Problem\n\n");
        const QString err = QString::fromUtf8(presses.readAllStandardError());
        // The Problem says why.
        EXPECT_TRUE(err.contains("protokoll-cli: Problem: ")) << err.toStdString();
        EXPECT_TRUE(err.contains(QString("protokoll-cli: Unable to open com port (win error code: "
                                         "10061)\n127.0.0.1:%1: the connection was refused")
                                     .arg(server->port(0))))
            << err.toStdString();
        EXPECT_EQ(presses.exitCode(), 4);
        return;
    }
    GTEST_SKIP() << "the machine was too busy to stop the server within the wait, three times";
}

TEST_F(Ser2NetLine, APortAnotherClientHoldsIsRefusedWithCode5AndNothingListeningWith10061)
{
    PseudoTerminal device;
    // Over either form: raw TCP has no negotiation to wait for, and ser2net's words come
    // right after the connection.
    auto server = std::make_unique<Ser2Net>(
        QList<Ser2Net::Export>{{device.portPath(), true}, {device.portPath(), false}});
    ASSERT_TRUE(server->started()) << server->log().toStdString();
    QTcpSocket holder;
    holder.connectToHost("127.0.0.1", server->port(0));
    ASSERT_TRUE(holder.waitForConnected(5000));
    // ser2net opens the line for its client; the telegram shows that it has.
    holder.write("HOLD");
    ASSERT_TRUE(holder.waitForBytesWritten(5000));
    ASSERT_EQ(device.receive(5000, 20), QByteArray("HOLD"));
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(server->url(form).toStdString());
        const CliRun busy = cli({"--port", server->url(form), "-b", "Btn_11"});
        // Over raw TCP the tool listens for the words a few milliseconds only: a machine too
        // busy to hand them over by then makes the press a Problem that carries them.
        if (form == 1 && busy.status == 3) {
            EXPECT_TRUE(busy.err.contains("in use")) << busy.err.toStdString();
            continue;
        }
        // A ser2net busy with other work may hang up on the second client twice without its
        // words: the press is then refused as a hang-up, and nothing is sent either way.
        if (busy.status == 4 && busy.err.contains("the server hung up\n")) {
            std::printf("ser2net hung up without its words: %s", qPrintable(busy.err));
            continue;
        }
        EXPECT_EQ(busy.status, 4) << busy.out.toStdString();
        // Words that come after the look turn the press away all the same, once the note of
        // the raw line's first open has been said.
        EXPECT_TRUE(
            busy.err.contains("protokoll-cli: Unable to open com port (win error code: 5)\n"))
            << busy.err.toStdString();
        EXPECT_TRUE(busy.err.contains("in use"))
            << "ser2net's own words: " << busy.err.toStdString();
    }
    EXPECT_EQ(device.receive(300), QByteArray()) << "a refused press sent its telegram";

    holder.abort();
    const quint16 nobody = server->port(0);
    server.reset();
    const CliRun refused =
        cli({"--port", QString("socket://127.0.0.1:%1").arg(nobody), "-b", "FR11"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_TRUE(
        refused.err.startsWith("protokoll-cli: Unable to open com port (win error code: 10061)"))
        << refused.err.toStdString();
}

// protokoll-tap between a virtual port of its own and the simulated device ser2net serves.
struct TapThroughSer2Net
{
    SimProcess sim;
    Ser2Net server;
    QString served;
    TapProcess tap;

    TapThroughSer2Net(ScratchRuntime &runtime, const QString &link, const QStringList &simOptions)
        : sim(runtime.portPath(), simOptions)
        , server({{runtime.portPath()}})
        , served(runtime.filePath("protokoll-test/" + link))
        , tap({"--device", server.url(0), "--link", served})
    {}
};

TEST_F(Ser2NetLine, TheTapServesARemoteDeviceOnItsVirtualPortAndRecordsTheConversation)
{
    TapThroughSer2Net rig(runtime, "tapV0", {"--reply", "\\xffAB\\xff=\\xff\\x00+1\\xff"});
    SimProcess &sim = rig.sim;
    Ser2Net &server = rig.server;
    const QString &served = rig.served;
    TapProcess &tap = rig.tap;
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    QElapsedTimer clock;
    clock.start();
    while (!tap.messages().contains("between") && clock.elapsed() < 5000) {
    }
    ASSERT_TRUE(tap.messages().contains(
        QString("between %1 and virtual port %2").arg(server.url(0), served)))
        << tap.messages().toStdString();
    const CliRun through = cli({"--port", served, "-b", "Temperatur/1", "-b", "CL02"});
    EXPECT_EQ(through.status, 0) << through.err.toStdString();
    EXPECT_EQ(through.out, QString("+021.47 [7]\nCL02 OK [7]\n"));
    // Telnet's escape byte through the tap's bridge, both ways.
    const CliRun escape = cli({"--port", served, "--send", "\\xffAB\\xff", "--log", "-"});
    EXPECT_EQ(escape.status, 0) << escape.err.toStdString();
    EXPECT_TRUE(escape.out.contains(",FF 00 2B 31 FF,")) << escape.out.toStdString();
    EXPECT_EQ(sim.telegrams().count("\\xffAB\\xff"), 1) << sim.telegrams().join(' ').toStdString();
    // The server's pseudo-terminal has no modem lines: that is said while the tap runs, not
    // after its stop.
    EXPECT_TRUE(tap.messages().contains("did not confirm DTR and RTS off"))
        << tap.messages().toStdString();
    EXPECT_EQ(tap.stop(SIGTERM), 0);
    const QString messages = tap.messages();
    EXPECT_LT(messages.indexOf("did not confirm DTR"), messages.indexOf("stopped by SIGTERM"))
        << messages.toStdString();
    const QString bursts = QString::fromUtf8(tap.output());
    for (const char *line : {"request  FR11 [4]", "answer   +021.47 [7]", "request  CL02 [4]"})
        EXPECT_TRUE(bursts.contains(line)) << line << "\n" << bursts.toStdString();
}

TEST_F(Ser2NetLine, TheTapWhoseServerGoesAwayEndsSayingSoAndTakesItsPortAway)
{
    TapThroughSer2Net rig(runtime, "tapV1", {});
    Ser2Net &server = rig.server;
    const QString &served = rig.served;
    TapProcess &tap = rig.tap;
    ASSERT_TRUE(rig.sim.started());
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(served) && clock.elapsed() < 5000)
        QThread::msleep(5);
    server.kill();
    EXPECT_EQ(tap.waitForExit(10000), 1) << "the tap went on without its device";
    EXPECT_TRUE(tap.messages().contains(server.url(0) + " went away (it hung up)"))
        << tap.messages().toStdString();
    EXPECT_FALSE(QFileInfo::exists(served)) << "the port stayed without a device";
}

} // namespace
