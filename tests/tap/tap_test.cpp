#include "records/csvrecords.h"

#include "support/childholder.h"
#include "support/chunkeddevice.h"
#include "support/lineleftovers.h"
#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"
#include "support/tcpports.h"
#include "support/unreadpipe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

CliRun cli(const QStringList &arguments)
{
    return runCli(arguments);
}

QList<QStringList> csvOf(const QByteArray &text)
{
    const auto records = csvRecords(QString::fromUtf8(text));
    EXPECT_TRUE(records) << records.error().toStdString();
    QList<QStringList> rows;
    for (const CsvRecord &record : records ? *records : QList<CsvRecord>())
        rows << record.fields;
    return rows;
}

QByteArray bytesOfHex(const QString &hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

// Writes bytes to fd as a device does, from a thread of its own, a piece whenever the line
// takes one; gives up once the line has taken nothing for idleMs.
std::thread writeAsDevice(int fd, QByteArray bytes, int idleMs = 3000)
{
    return std::thread([fd, bytes = std::move(bytes), idleMs] {
        for (qsizetype done = 0, idle = 0; done < bytes.size() && idle < idleMs;) {
            const ssize_t n = ::write(fd, bytes.constData() + done,
                                      size_t(std::min<qsizetype>(65536, bytes.size() - done)));
            idle = n > 0 ? 0 : idle + 1;
            done += std::max<ssize_t>(n, 0);
            if (n <= 0)
                std::this_thread::sleep_for(1ms);
        }
    });
}

// What comes from fd until expected bytes have, or nothing has for quietMs.
QByteArray readAsHost(int fd, qsizetype expected, int quietMs = 3000)
{
    QByteArray got;
    pollfd pfd{fd, POLLIN, 0};
    while (got.size() < expected && ::poll(&pfd, 1, quietMs) > 0) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
    }
    return got;
}

// The tap on lines of the test's own, its virtual port and log in a scratch folder.
struct TapRun : ::testing::Test
{
    QTemporaryDir scratch;
    QString link = scratch.filePath("ttyT0");
    QString log = scratch.filePath("tap.csv");
};

TEST_F(TapRun, ExchangesThroughTheTapAreRecordedAndTheirReplayAnswersAlike)
{
    const QMap<QByteArray, QByteArray> answers = {{"FR11", "+021.47\r\n"}, {"FR12", "1013.25\r\n"}};
    // Its pieces come close together, so that the replay, which keeps their times and adds the
    // line's, still fits the tool's wait on a busy machine.
    ChunkedDevice device(answers, 2, 4);
    auto tap = std::make_unique<TapProcess>(
        QStringList{"--device", device.line.portPath(), "--link", link, "--log", log});
    ASSERT_TRUE(tap->started()) << tap->messages().toStdString();

    const QStringList presses = {"--press", "FR11",    "--press", "FR12",
                                 "--send",  "FR11\\r", "--press", "FR13"};
    const CliRun through = cli(QStringList{"--port", link} + presses);
    EXPECT_EQ(through.status, 1) << through.err.toStdString(); // FR13 is unknown: silence
    EXPECT_EQ(through.out,
              QString("+021.47\u240D\u240A [9]\n1013.25\u240D\u240A [9]\n+021.47\u240D\u240A [9]\n"
                      "???\n"));
    EXPECT_EQ(tap->stop(SIGINT), 0) << tap->messages().toStdString();
    EXPECT_FALSE(QFileInfo::exists(link)) << "the virtual port went with the tap";

    // Each request and each answer, every read a row of its own.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = csvOf(file.readAll());
    ASSERT_GT(rows.size(), 1);
    const QStringList &header = rows.first();
    const auto column = [&header](const char *name) { return header.indexOf(name); };
    QList<QByteArray> requests;
    QList<QByteArray> heardAnswers;
    int answerReads = 0;
    for (const QStringList &row : rows.mid(1)) {
        const QByteArray bytes = bytesOfHex(row[column("hex")]);
        EXPECT_EQ(row[column("count")].toInt(), bytes.size());
        if (row[column("direction")] == "request") {
            EXPECT_EQ(row[column("device")], link);
            requests << bytes;
            heardAnswers << QByteArray();
        } else {
            ASSERT_EQ(row[column("direction")], QString("answer"));
            ASSERT_FALSE(heardAnswers.isEmpty());
            EXPECT_EQ(row[column("device")], device.line.portPath());
            EXPECT_FALSE(row[column("last_byte_ms")].isEmpty());
            heardAnswers.last() += bytes;
            ++answerReads;
            // A read ends where one of the device's pieces ends: a late tap may read two of them
            // at once, never part of one.
            const qsizetype done = heardAnswers.last().size();
            const bool wholeAnswer = answers.values().contains(heardAnswers.last());
            EXPECT_TRUE(done % 4 == 0 || wholeAnswer) << heardAnswers.last().toStdString();
        }
    }
    EXPECT_EQ(requests, QList<QByteArray>({"FR11", "FR12", "FR11\r", "FR13"}));
    EXPECT_EQ(heardAnswers,
              QList<QByteArray>({answers["FR11"], answers["FR12"], answers["FR11"], ""}));
    EXPECT_GE(answerReads, 3) << "every answer was read";

    // The recording brought home: the same presses get the same result lines.
    const QString replayLink = scratch.filePath("ttyR0");
    SimProcess sim(replayLink, {"--replay", log});
    ASSERT_TRUE(sim.started());
    const CliRun replayed = cli(QStringList{"--port", replayLink} + presses);
    EXPECT_EQ(replayed.status, through.status) << replayed.err.toStdString();
    EXPECT_EQ(replayed.out, through.out);
    EXPECT_TRUE(sim.log().join('\n').contains("(silent, as recorded)"));
}

TEST_F(TapRun, ALineAnotherProgramHoldsIsRefusedAndLeftAsItWas)
{
    PseudoTerminal device;
    ChildHolder holder(device.portPath(), [](int fd) { return ::flock(fd, LOCK_EX) == 0; },
                       {device.deviceFd(), device.portFd()});
    ASSERT_TRUE(holder.holds());
    TapProcess tap({"--device", device.portPath(), "--link", link});
    EXPECT_EQ(tap.waitForExit(10000), 4);
    const QString messages = tap.messages();
    EXPECT_TRUE(messages.contains("Unable to open com port")) << messages.toStdString();
    EXPECT_TRUE(messages.contains(QString("pid %1").arg(holder.pid()))) << messages.toStdString();
    EXPECT_EQ(::kill(holder.pid(), 0), 0) << "the holder was left alone";
    EXPECT_FALSE(exclusiveModeOn(device.portFd()));
    EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(link)) << "nothing is served without the device";
}

TEST_F(TapRun, ALinkItMayNotMakeIsRefusedBeforeTheDevicesLineIsConnected)
{
    // A server that would take the connection, and a file where the link was to go.
    const LoopbackListener listener(4, SOCK_NONBLOCK);
    ASSERT_NE(listener.port, 0);
    QFile taken(link);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    TapProcess tap(
        {"--device", QString("rfc2217://127.0.0.1:%1").arg(listener.port), "--link", link});
    EXPECT_EQ(tap.waitForExit(10000), 2);
    EXPECT_TRUE(tap.messages().contains("exists and is not a link"))
        << tap.messages().toStdString();
    EXPECT_LT(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC), 0) << "it connected first";
}

TEST_F(TapRun, EachStopSignalFreesTheLineItsLocksAndTheVirtualPort)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        PseudoTerminal device;
        TapProcess tap({"--device", device.portPath(), "--link", link});
        ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
        // Its first line says where the window finds the port, or that it does not list it.
        EXPECT_TRUE(tap.messages().contains("; the tool lists only links in /dev and in "))
            << tap.messages().toStdString();
        EXPECT_TRUE(exclusiveModeOn(device.portFd())) << "the tap holds the line while it runs";
        EXPECT_FALSE(lockFilesLeftFor(device.portPath()).isEmpty() && ::geteuid() == 0)
            << "root's tap locks the line";
        EXPECT_EQ(tap.stop(signal), 0);
        EXPECT_TRUE(tap.messages().contains(QString("stopped by SIG") + sigabbrev_np(signal)))
            << tap.messages().toStdString();
        EXPECT_FALSE(exclusiveModeOn(device.portFd()));
        EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
        EXPECT_FALSE(QFileInfo::exists(link));
        // The line is free for the tool again.
        const CliRun press = cli({"--port", device.portPath(), "--press", "Btn_12"});
        EXPECT_EQ(press.status, 1) << press.err.toStdString();
        EXPECT_EQ(device.receive(), QByteArray("FR12"));
    }
}

TEST_F(TapRun, OfTapsThatRaceForOneFreeLineExactlyOneWinsIt)
{
    constexpr int kTaps = 5;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        PseudoTerminal device;
        std::vector<std::unique_ptr<QProcess>> taps;
        for (int i = 0; i < kTaps; ++i) {
            taps.push_back(std::make_unique<QProcess>());
            taps.back()->setStandardOutputFile(QProcess::nullDevice());
            taps.back()->start(tapBinary(), {"--device", device.portPath(), "--link",
                                             scratch.filePath(QString("ttyR%1").arg(i))});
        }
        // Each has either started serving, and says so, or has been refused and ended.
        int serving = 0;
        QStringList refusals;
        for (const auto &tap : taps) {
            QString said;
            for (int waited = 0; !said.contains('\n') && waited < 200; ++waited) {
                tap->waitForReadyRead(50);
                said += QString::fromUtf8(tap->readAllStandardError());
            }
            if (said.contains(" between ")) {
                ++serving;
            } else {
                if (tap->state() != QProcess::NotRunning)
                    tap->waitForFinished(10000);
                EXPECT_EQ(tap->state(), QProcess::NotRunning);
                EXPECT_EQ(tap->exitCode(), 4) << said.toStdString();
                refusals << said.trimmed();
            }
        }
        EXPECT_EQ(serving, 1) << refusals.join('\n').toStdString();
        for (const auto &tap : taps) {
            tap->terminate();
            tap->waitForFinished(10000);
        }
        EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
    }
}

TEST_F(TapRun, ADeviceThatGoesAwayIsSaidInOneLineAndEndsTheRun)
{
    PseudoTerminal device;
    TapProcess tap({"--device", device.portPath(), "--link", link});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    device.hangUp();
    EXPECT_EQ(tap.waitForExit(10000), 1);
    const QStringList lines = tap.messages().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.last().contains("went away")) << lines.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(link));
}

TEST_F(TapRun, BesideTwoListenersAreMergedInTimeOrderAndNothingIsWrittenToThem)
{
    PseudoTerminal host;
    PseudoTerminal deviceSide;
    TapProcess tap({"--listen", host.portPath(), "--listen", deviceSide.portPath(), "--pause", "20",
                    "--log", "-"});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    host.send("FR11");
    std::this_thread::sleep_for(40ms);
    deviceSide.send("427\r");
    std::this_thread::sleep_for(40ms);
    host.send("FR12");
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(tap.stop(SIGTERM), 0);

    const QList<QStringList> rows = csvOf(tap.output());
    ASSERT_EQ(rows.size(), 4) << "the header and one read each";
    const QStringList &header = rows.first();
    const auto field = [&](int row, const char *name) { return rows[row][header.indexOf(name)]; };
    const struct
    {
        QString device;
        const char *direction;
        const char *burst;
        QByteArray bytes;
    } expected[] = {
        {host.portPath(), "request", "1", "FR11"},
        {deviceSide.portPath(), "answer", "2", "427\r"},
        {host.portPath(), "request", "3", "FR12"},
    };
    double elapsed = -1;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(field(i + 1, "device"), expected[i].device);
        EXPECT_EQ(field(i + 1, "direction"), QString(expected[i].direction));
        EXPECT_EQ(field(i + 1, "burst"), QString(expected[i].burst));
        EXPECT_EQ(bytesOfHex(field(i + 1, "hex")), expected[i].bytes);
        EXPECT_GT(field(i + 1, "elapsed_s").toDouble(), elapsed);
        elapsed = field(i + 1, "elapsed_s").toDouble();
    }
    EXPECT_GT(field(2, "first_byte_ms").toDouble(), 0.0) << "the answer is timed from the request";
    EXPECT_TRUE(host.receive(100, 20).isEmpty());
    EXPECT_TRUE(deviceSide.receive(100, 20).isEmpty());
}

TEST_F(TapRun, AHostThatPausesReadingGetsEveryByteOnceItReadsAgain)
{
    PseudoTerminal device;
    TapProcess tap({"--device", device.portPath(), "--link", link});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    const int host = openRawLine(link);
    ASSERT_GE(host, 0);
    // More than the virtual port and the tap's queue hold while the host does not read.
    QByteArray sent(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 13 % 251);
    std::thread writer = writeAsDevice(device.deviceFd(), sent);
    std::this_thread::sleep_for(500ms); // the host looks away
    const QByteArray got = readAsHost(host, sent.size());
    writer.join();
    ::close(host);
    EXPECT_EQ(got.size(), sent.size()) << "what waited in the tap was never handed on";
    EXPECT_TRUE(got == sent);
}

TEST_F(TapRun, AnAnswerThatComesAfterItsClientsExchangeGoesToNoLaterExchange)
{
    // A far line, or a slow device: the answer comes once its client has closed the port, and
    // the next client has opened it but not yet sent its telegram.
    PseudoTerminal device;
    TapProcess tap({"--device", device.portPath(), "--link", link});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    const int first = openRawLine(link);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::write(first, "FR11", 4), 4);
    ASSERT_EQ(device.receive(2000, 20), QByteArray("FR11"));
    ::close(first);
    const int next = openRawLine(link);
    ASSERT_GE(next, 0);
    device.send("+021.47\r\n");
    EXPECT_EQ(readAsHost(next, 1, 300), QByteArray()) << "the next exchange got FR11's answer";
    ASSERT_EQ(::write(next, "FR12", 4), 4);
    ASSERT_EQ(device.receive(2000, 20), QByteArray("FR12"));
    device.send("1013.25\r\n");
    EXPECT_EQ(readAsHost(next, 9), QByteArray("1013.25\r\n"));
    ::close(next);
    EXPECT_TRUE(tap.messages().contains("answered after its client's exchange had ended"))
        << tap.messages().toStdString();
    EXPECT_EQ(tap.stop(SIGTERM), 0);
}

// How much a raw port side takes before its queue is full and the device side must wait.
qsizetype portQueueSize()
{
    PseudoTerminal probe;
    const int port = openRawLine(probe.portPath());
    const QByteArray chunk(1024, 'q');
    qsizetype taken = 0;
    for (ssize_t n = 1; n > 0; taken += std::max<ssize_t>(n, 0))
        n = ::write(probe.deviceFd(), chunk.constData(), size_t(chunk.size()));
    ::close(port);
    return taken;
}

TEST_F(TapRun, WhatWaitsForAClientGoesWhenTheClientFlushesItsInput)
{
    PseudoTerminal device;
    TapProcess tap({"--device", device.portPath(), "--link", link});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    const int host = openRawLine(link);
    ASSERT_GE(host, 0);
    // More than the client's queue takes, so that the rest waits in the tap.
    const QByteArray old(portQueueSize() + 16 * 1024, 'o');
    for (qsizetype done = 0; done < old.size();) {
        const ssize_t n = ::write(device.deviceFd(), old.constData() + done,
                                  size_t(std::min<qsizetype>(4096, old.size() - done)));
        done += std::max<ssize_t>(n, 0);
        if (n <= 0)
            std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(300ms);      // the tap has read it all
    ASSERT_EQ(::tcflush(host, TCIFLUSH), 0); // as the tool does at every open
    std::this_thread::sleep_for(300ms);
    device.send("new");
    const QByteArray got = readAsHost(host, 3);
    ::close(host);
    EXPECT_EQ(got, QByteArray("new")) << got.count('o') << " bytes from before the flush came";
}

TEST_F(TapRun, TheBurstGoingOnAtTheStopIsShownAndAClientsLeftoverExclusiveModeIsCleared)
{
    PseudoTerminal device;
    TapProcess tap({"--device", device.portPath(), "--link", link, "--pause", "60000"});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    // A client that leaves exclusive mode on as it goes, as a killed one does.
    const int client = openRawLine(link);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::ioctl(client, TIOCEXCL), 0);
    ASSERT_EQ(::write(client, "FR11", 4), 4);
    ::close(client);
    QElapsedTimer clock;
    clock.start();
    while (!tap.messages().contains("cleared the exclusive mode") && clock.elapsed() < 20000)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(tap.messages().contains("cleared the exclusive mode"))
        << tap.messages().toStdString();
    const int again = openRawLine(link);
    ASSERT_GE(again, 0);
    EXPECT_FALSE(exclusiveModeOn(again));
    ::close(again);

    // No pause of a minute has ended the request's burst: the stop shows it.
    EXPECT_EQ(device.receive(), QByteArray("FR11"));
    EXPECT_EQ(tap.stop(SIGTERM), 0);
    EXPECT_TRUE(tap.output().contains("request  FR11 [4]")) << tap.output().toStdString();
}

TEST_F(TapRun, BurstLinesLeftOutForAReaderWhoFellBehindAreCountedWhenItReadsAgain)
{
    PseudoTerminal device;
    UnreadPipe screen;
    ASSERT_TRUE(screen.ready());
    QProcess tap;
    tap.setReadChannel(QProcess::StandardError);
    tap.setStandardOutputFile(screen.path());
    tap.start(tapBinary(), {"--device", device.portPath(), "--link", link});
    ASSERT_TRUE(tap.waitForReadyRead(5000)) << "the tap did not start";
    const int host = openRawLine(link);
    ASSERT_GE(host, 0);

    // A burst ends once it holds 4 KiB, after one read or two: far more bursts than the 10 000
    // lines the tap keeps for its screen.
    const qsizetype total = qsizetype(30000) * 4096;
    std::thread writer = writeAsDevice(device.deviceFd(), QByteArray(total, 'x'), 5000);
    const qsizetype got = readAsHost(host, total, 5000).size();
    writer.join();
    EXPECT_EQ(got, total);

    // The screen reads again, at full speed; the next burst brings the count of those left out.
    ::fcntl(screen.readerFd(), F_SETPIPE_SZ, 1 << 20);
    QByteArray shown;
    bool counted = false;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceBurst;
    sinceBurst.start();
    pollfd screenFd{screen.readerFd(), POLLIN, 0};
    while (!counted && clock.elapsed() < 60000) {
        if (::poll(&screenFd, 1, 10) > 0) {
            static char buffer[1 << 16];
            const ssize_t n = ::read(screen.readerFd(), buffer, sizeof buffer);
            // Only the last lines are kept: the ones before are bursts of x.
            shown = shown.right(4096) + QByteArray(buffer, std::max<ssize_t>(n, 0));
            counted = shown.contains("bursts not shown: their lines were not read in time");
        }
        if (sinceBurst.elapsed() >= 50) {
            device.send("*");
            sinceBurst.restart();
        }
    }
    ::close(host);
    EXPECT_TRUE(counted) << shown.right(300).toStdString();
    tap.terminate();
    tap.waitForFinished(10000);
}

TEST_F(TapRun, AReaderWhoStopsReadingTheLinesHoldsNothingOnTheLineUp)
{
    PseudoTerminal device;
    QProcess tap; // its standard output a pipe that nobody reads
    tap.setReadChannel(QProcess::StandardError);
    tap.start(tapBinary(), {"--device", device.portPath(), "--link", link});
    ASSERT_TRUE(tap.waitForReadyRead(5000)) << "the tap did not start";
    const int host = openRawLine(link);
    ASSERT_GE(host, 0);

    // Far more burst lines than a pipe holds: a 4 KiB burst each, shown as up to 12 KiB.
    QByteArray sent(512 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 % 251);
    std::thread writer = writeAsDevice(device.deviceFd(), sent);
    const QByteArray got = readAsHost(host, sent.size());
    writer.join();
    ::close(host);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost or out of order";
    ::kill(pid_t(tap.processId()), SIGTERM);
    tap.closeReadChannel(QProcess::StandardOutput);
    EXPECT_TRUE(tap.waitForFinished(10000));
}

} // namespace
