#include "process/monotonicclock.h"
#include "sim/simulator.h"
#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Ten bits a byte at 9600 bit/s, in nanoseconds.
constexpr double kByteNs = 10 * 1e9 / 9600;
// Past its time, a byte that is later than this was held up by more than a busy machine.
constexpr double kLateNs = 500e6;

// The simulated device's virtual port, opened from the tool's side as a raw line, with the
// time each byte of the device's answer was read.
struct LineTime : ::testing::Test
{
    QTemporaryDir scratch;
    QString link = scratch.filePath("ttyV0");
    std::unique_ptr<SimProcess> sim;
    int line = -1;

    void start(const QStringList &options)
    {
        sim = std::make_unique<SimProcess>(link, options);
        ASSERT_TRUE(sim->started());
        line = openRawLine(link);
        ASSERT_GE(line, 0);
    }
    void TearDown() override
    {
        if (line >= 0)
            ::close(line);
    }

    // Writes the telegram and returns the time just before: the device cannot have had it any
    // earlier, whenever this process gets to look at the clock again.
    qint64 send(const QByteArray &telegram)
    {
        const qint64 before = monotonicNs();
        EXPECT_EQ(::write(line, telegram.constData(), size_t(telegram.size())), telegram.size());
        ::tcdrain(line);
        return before;
    }

    // Reads count bytes, each stamped with when it was read.
    QList<qint64> receive(qsizetype count, QByteArray *bytes, int waitMs = 5000)
    {
        QList<qint64> times;
        pollfd pfd{line, POLLIN, 0};
        while (times.size() < count && ::poll(&pfd, 1, waitMs) > 0) {
            char buffer[64];
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            const qint64 now = monotonicNs();
            for (ssize_t i = 0; i < n; ++i) {
                times << now;
                bytes->append(buffer[i]);
            }
        }
        return times;
    }
};

TEST_F(LineTime, ATelegramTypedByHandIsHeardWithALongerResyncPauseAndDroppedWithout)
{
    const auto typeSlowly = [this] {
        for (const char key : QByteArray("FR11")) {
            send(QByteArray(1, key));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    };
    start({"--resync-pause", "2000"});
    typeSlowly();
    QByteArray answer;
    receive(7, &answer);
    EXPECT_EQ(answer, QByteArray("+021.47"));

    ::close(line);
    sim.reset(); // lets go of the link first
    start({});
    typeSlowly();
    QByteArray none;
    receive(1, &none, 300);
    EXPECT_EQ(none, QByteArray());
    EXPECT_TRUE(sim->log().join('\n').contains("a telegram typed by hand needs a longer "
                                               "--resync-pause"))
        << sim->log().join('\n').toStdString();
}

TEST_F(LineTime, TheDeviceHearsATelegramAtTheLinesRateAndAnswersAByteAtATime)
{
    // 300 bytes, each different from its neighbours, so that none can hide another.
    QString answer;
    for (int i = 0; i < 75; ++i)
        answer += QString::number(i).rightJustified(3, u'0') + u',';
    start({"--reply", "FR11=" + answer});
    const qint64 written = send("FR11");
    QByteArray bytes;
    const QList<qint64> times = receive(answer.size(), &bytes);
    ASSERT_EQ(bytes, answer.toLatin1());

    // A byte cannot come before its time: the telegram's four byte times, then one byte time
    // for each byte of the answer up to and with it. (A read stamps a byte late, never early.)
    for (qsizetype k = 0; k < times.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_GE(double(times[k] - written), (4 + k + 1) * kByteNs);
    }
    // And it keeps the line's pace: no drift over the whole answer, within what a busy machine
    // may add to its last byte.
    const double spanMs = double(times.last() - times.first()) / 1e6;
    EXPECT_LT(spanMs, 299 * kByteNs / 1e6 + 50) << "the answer drifted behind the line's time";
}

TEST_F(LineTime, ADeviceHeldUpPastItsAnswersTimeSaysHowLateItSentIt)
{
    // The device answers a second after it heard the telegram; it is stopped for two seconds
    // right after it heard it, so its answer goes out about a second late.
    start({"--reply", "FR11=427", "--delay", "1000"});
    send("FR11");
    QElapsedTimer clock;
    clock.start();
    while (sim->telegrams().isEmpty() && clock.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sim->telegrams(), QStringList{"FR11"});
    if (!sim->log().filter("-> ").isEmpty())
        GTEST_SKIP() << "the machine was too slow to stop the device before its answer";
    ::kill(pid_t(sim->processId()), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(pid_t(sim->processId()), SIGCONT);
    QByteArray answer;
    receive(3, &answer);
    EXPECT_EQ(answer, QByteArray("427"));
    clock.restart();
    QStringList said;
    while (said.isEmpty() && clock.elapsed() < 5000)
        said = sim->log().filter("-> 427");
    ASSERT_EQ(said.size(), 1) << sim->log().join('\n').toStdString();
    EXPECT_TRUE(said.first().contains(QRegularExpression("\\(sent \\d+\\.\\d ms late\\)$")))
        << said.first().toStdString();
}

TEST(HeldUpDevice, BytesThatWokeItCameAsLongBeforeAsItWaitedForAProcessorNeverBeforeItsPoll)
{
    constexpr qint64 ms = 1000000;
    const struct
    {
        const char *meaning;
        std::optional<qint64> before, after;
        qint64 heardAtMs;
    } rows[] = {
        {"it ran at once", 5 * ms, 5 * ms, 110},
        {"it waited 3 ms for a processor", 5 * ms, 8 * ms, 107},
        {"the totals count a wait from before the poll", 5 * ms, 50 * ms, 100},
        {"totals that went back", 8 * ms, 5 * ms, 110},
        {"no totals to be had", std::nullopt, std::nullopt, 110},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // Polled from 100 ms on, woken at 110 ms.
        EXPECT_EQ(Simulator::heardAtNs(110 * ms, 100 * ms, row.before, row.after),
                  row.heardAtMs * ms);
    }
}

TEST(HeldUpDevice, ADeviceThatCannotReadItsSchedulingSaysSo)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, for a mount namespace without /proc";
    QTemporaryDir scratch;
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start("unshare", {"--mount", "sh", "-c", "mount -t tmpfs none /proc && exec \"$@\"", "sh",
                          simBinary(), "--link", scratch.filePath("ttyV0")});
    ASSERT_TRUE(sim.waitForStarted());
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("waiting for a processor") && clock.elapsed() < 10000 &&
           sim.state() == QProcess::Running) {
        sim.waitForReadyRead(100);
        said += sim.readAll();
    }
    ::kill(pid_t(sim.processId()), SIGTERM);
    sim.waitForFinished(5000);
    EXPECT_TRUE(said.contains("cannot read how long the machine keeps it waiting for a processor "
                              "(/proc/thread-self/schedstat)"))
        << said.toStdString();
}

TEST_F(LineTime, LineRateZeroDeliversAtOnce)
{
    start({"--line-rate", "0", "--reply", "FR11=" + QString(300, u'x')});
    const qint64 written = send("FR11");
    QByteArray bytes;
    const QList<qint64> times = receive(300, &bytes);
    ASSERT_EQ(bytes.size(), 300);
    // At 9600 bit/s the last byte could not come before 317 ms.
    EXPECT_LT(double(times.last() - written), (4 + 300) * kByteNs)
        << "the line's time was kept though it was asked not to";
}

TEST_F(LineTime, BytesWrittenApartQueueOnTheLineBehindEachOther)
{
    // A telegram written a byte at a time, faster than the line takes them: each byte waits
    // for the one before to be on the line.
    start({"--reply", "FR11=A"});
    const qint64 written = send("F");
    for (const char *byte : {"R", "1", "1"}) {
        ::usleep(300);
        send(byte);
    }
    QByteArray bytes;
    const QList<qint64> times = receive(1, &bytes);
    ASSERT_EQ(bytes, QByteArray("A"));
    EXPECT_GE(double(times[0] - written), (4 + 1) * kByteNs) << "heard before its last byte";
}

TEST_F(LineTime, AnAnswerDueWhileTheLineIsBusyStartsOnceItIsFree)
{
    // Two telegrams at once: the second is heard while the first answer is on the line.
    start({"--reply", "FR11=AAAAAAA", "--reply", "FR12=BBBBBBB"});
    const qint64 written = send("FR11FR12");
    QByteArray bytes;
    const QList<qint64> times = receive(14, &bytes);
    ASSERT_EQ(bytes, QByteArray("AAAAAAABBBBBBB"));
    for (qsizetype k = 0; k < times.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_GE(double(times[k] - written), (4 + k + 1) * kByteNs);
    }
}

TEST_F(LineTime, AnEntryOfAHandWrittenTableAnswersAfterItsOwnTime)
{
    const QString table = scratch.filePath("replies");
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# answers 40 ms after it heard the telegram\n40ms FR11=AB\n");
    file.close();
    start({"--replies", table});
    const qint64 written = send("FR11");
    QByteArray bytes;
    const QList<qint64> times = receive(2, &bytes);
    ASSERT_EQ(bytes, QByteArray("AB"));
    for (qsizetype k = 0; k < times.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_GE(double(times[k] - written), 40e6 + (4 + k + 1) * kByteNs);
    }
}

// A log of protokoll-cli, as a recording of a device's conversation: FR11 answered twice in
// turn, a five-byte request with a line end, and a request met with silence.
const QByteArray kRecording =
    "time,utc_offset,elapsed_s,com,device,telegram,outcome,count,value,answer_hex,answer_shown,"
    "first_byte_ms,last_byte_ms,error_message,error_detail,unix_time\r\n"
    "2026-12-16 09:41:07.250,UTC+01:00,0.000,COM2,/dev/ttyUSB0,FR11,answer,2,,41 42,AB [2],"
    "20.00,35.00,,,1797500467.250\r\n"
    "2026-12-16 09:41:07.400,UTC+01:00,0.150,COM2,/dev/ttyUSB0,FR11\\r,answer,1,,58,X [1],"
    "10.00,10.00,,,1797500467.400\r\n"
    "2026-12-16 09:41:07.550,UTC+01:00,0.300,COM2,/dev/ttyUSB0,FR18,silence,0,,,???,,,,,"
    "1797500467.550\r\n"
    "2026-12-16 09:41:07.700,UTC+01:00,0.450,COM2,/dev/ttyUSB0,FR11,answer,2,,43 44,CD [2],"
    "20.00,35.00,,,1797500467.700\r\n";

TEST_F(LineTime, ReplayAnswersEachRecordedRequestInTurnAndNoByteBeforeItsRecordedTime)
{
    const QString log = scratch.filePath("recorded.csv");
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kRecording);
    file.close();
    start({"--replay", log});
    const struct
    {
        QByteArray request;
        QByteArray answer;
        double firstMs;
        double lastMs;
    } rows[] = {
        {"FR11", "AB", 20, 35},
        {"FR11\r", "X", 10, 10},
        {"FR11", "CD", 20, 35},
        {"FR11", "AB", 20, 35}, // again from the start
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.answer.toStdString());
        const qint64 written = send(row.request);
        QByteArray bytes;
        const QList<qint64> times = receive(row.answer.size(), &bytes);
        ASSERT_EQ(bytes, row.answer);
        // Counted from the end of the request on the line.
        const double requestNs = double(row.request.size()) * kByteNs;
        EXPECT_GE(double(times.first() - written), requestNs + row.firstMs * 1e6);
        EXPECT_GE(double(times.last() - written), requestNs + row.lastMs * 1e6);
        // And not much later: a busy machine may hold a byte up, but not for half a second.
        EXPECT_LE(double(times.first() - written), requestNs + row.firstMs * 1e6 + kLateNs);
        EXPECT_LE(double(times.last() - written), requestNs + row.lastMs * 1e6 + kLateNs);
    }
    QByteArray none;
    send("FR18");
    EXPECT_EQ(receive(1, &none).size(), 0) << "silence on record was answered";
    EXPECT_TRUE(sim->log().join('\n').contains("(silent, as recorded)"));
}

// A log of protokoll-tap's: FR11 answered in the pieces an adapter handed over 16 ms apart,
// a chatter byte before any request that answers nothing, and FR12 met with silence.
const QByteArray kTapRecording =
    "time,utc_offset,elapsed_s,device,direction,burst,count,hex,shown,first_byte_ms,"
    "last_byte_ms,unix_time\r\n"
    "2026-12-16 09:41:07.000,UTC+01:00,0.000000,/dev/ttyUSB0,answer,1,1,2A,*,,,1797500467.000\r\n"
    "2026-12-16 09:41:07.250,UTC+01:00,0.250000,/tmp/ttyT0,request,2,4,46 52 31 31,FR11,,,"
    "1797500467.250\r\n"
    "2026-12-16 09:41:07.265,UTC+01:00,0.265000,/dev/ttyUSB0,answer,3,3,2B 30 32,'+02,10.00,10.00,"
    "1797500467.265\r\n"
    "2026-12-16 09:41:07.281,UTC+01:00,0.281000,/dev/ttyUSB0,answer,3,3,31 2E 34,1.4,10.00,26.00,"
    "1797500467.281\r\n"
    "2026-12-16 09:41:07.297,UTC+01:00,0.297000,/dev/ttyUSB0,answer,3,1,37,7,10.00,42.00,"
    "1797500467.297\r\n"
    "2026-12-16 09:41:07.400,UTC+01:00,0.400000,/tmp/ttyT0,request,4,4,46 52 31 32,FR12,,,"
    "1797500467.400\r\n";

TEST_F(LineTime, ReplayOfATapsLogHandsOverEveryPieceWholeNoEarlierThanItsRecordedTime)
{
    for (const char *lineRate : {"9600", "0"}) {
        SCOPED_TRACE(lineRate);
        const QString log = scratch.filePath("tap.csv");
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kTapRecording);
        file.close();
        start({"--replay", log, "--line-rate", lineRate});
        const double byteNs = QByteArray(lineRate) == "0" ? 0 : kByteNs;
        const qint64 written = send("FR11");
        QByteArray bytes;
        const QList<qint64> times = receive(7, &bytes);
        ASSERT_EQ(bytes, QByteArray("+021.47"));
        // Each piece is handed over whole, as the adapter handed it over: none of its bytes
        // comes before the piece was recorded.
        const double pieceAtMs[] = {10, 10, 10, 26, 26, 26, 42};
        for (qsizetype k = 0; k < times.size(); ++k) {
            EXPECT_GE(double(times[k] - written), 4 * byteNs + pieceAtMs[k] * 1e6) << "byte " << k;
            EXPECT_LE(double(times[k] - written),
                      4 * byteNs + pieceAtMs[k] * 1e6 + double(k + 1) * byteNs + kLateNs)
                << "byte " << k;
        }
        QByteArray none;
        send("FR12");
        EXPECT_EQ(receive(1, &none, 300).size(), 0) << "silence on record was answered";
        ::close(line);
        line = -1;
        sim.reset();
    }
}

} // namespace
