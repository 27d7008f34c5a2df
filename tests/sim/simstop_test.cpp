/*
 * Runs protokoll-sim as a separate process and judges it from outside, by its output, its exit
 * status and what it leaves in the file system. A test starts it, waits for the word that shows
 * how far it has come, then sends a signal, breaks the line or lets it end by itself. The statuses
 * expected are 0 for a signal, 1 for a line or ready file that fails, 2 for wrong options and 4
 * for a port that is taken.
 */
#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Generous against a busy machine; a device that does not stop never gets there at all.
constexpr int kStopsWithinMs = 3000;

// protokoll-sim as its own process, its output gathered.
struct RunningSim
{
    QProcess process;
    QString output;

    explicit RunningSim(const QStringList &arguments)
    {
        // Both channels go into one, so a test can look for a message without knowing where it was
        // written.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(simBinary(), arguments);
    }
    // Ends the process even if an assertion left the test early, and waits for it, so that no
    // device outlives its test. After a normal stop both calls do nothing.
    ~RunningSim()
    {
        process.kill();
        process.waitForFinished();
    }

    // Gathers output until the text appears, the time is up or the process has ended. The search
    // goes over everything gathered so far, so a text that arrives in two pieces is still found,
    // and one that was read earlier counts at once. The last read picks up what came just before
    // the process ended.
    bool waitFor(const QString &text, int ms = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text) && clock.elapsed() < ms &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(50);
            output += QString::fromUtf8(process.readAll());
        }
        output += QString::fromUtf8(process.readAll());
        return output.contains(text);
    }

    // Call this only while the process runs: without one processId() is 0, and kill() with 0
    // signals the caller's own process group.
    bool stopsOn(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        const bool stopped = process.waitForFinished(kStopsWithinMs);
        output += QString::fromUtf8(process.readAll());
        return stopped;
    }
};

TEST(SimulatorStops, OnSigtermSigintOrSighupWhileIdle)
{
    QTemporaryDir scratch;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        RunningSim sim({"--link", scratch.filePath("ttyV0")});
        // The signal has to wait for this word. One sent earlier could arrive before the program
        // handles signals and end it by default, with its link still there.
        ASSERT_TRUE(sim.waitFor("serving")) << sim.output.toStdString();
        EXPECT_TRUE(sim.stopsOn(signal));
        EXPECT_EQ(sim.process.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(scratch.filePath("ttyV0"))) << "its link was left";
    }
}

TEST(SimulatorStops, AtOnceWithStatusTwoOnAWrongOption)
{
    for (const QStringList &arguments :
         {QStringList{"--bogus"}, QStringList{"--line-rate", "fast"}, QStringList{"stray"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        RunningSim sim(arguments);
        ASSERT_TRUE(sim.process.waitForFinished(kStopsWithinMs));
        sim.output += QString::fromUtf8(sim.process.readAll());
        EXPECT_EQ(sim.process.exitCode(), 2);
        EXPECT_TRUE(sim.output.startsWith("protokoll-sim: ")) << sim.output.toStdString();
        // Catches a message joined together from two parts where the first already ended in a full
        // stop.
        EXPECT_FALSE(sim.output.contains(".;")) << sim.output.toStdString();
    }
}

TEST(SimulatorStops, WhenItsRealLineHangsUp)
{
    auto line = std::make_unique<PseudoTerminal>();
    RunningSim sim({"--device", line->portPath()});
    ASSERT_TRUE(sim.waitFor("serving")) << sim.output.toStdString();
    line->hangUp(); // the cable is pulled
    EXPECT_TRUE(sim.process.waitForFinished(kStopsWithinMs)) << "it spins on the dead line";
    sim.output += QString::fromUtf8(sim.process.readAll());
    EXPECT_EQ(sim.process.exitCode(), 1);
    EXPECT_TRUE(sim.output.contains("hung up")) << sim.output.toStdString();
}

TEST(SimulatorStops, WithStatusFourAndTheLineUntouchedWhenAnotherProgramHoldsItsRealPort)
{
    QTemporaryDir scratch;
    PseudoTerminal line;
    // The tap has to hold the port before the simulator starts, hence the check of started() in
    // between.
    TapProcess tap({"--device", line.portPath(), "--link", scratch.filePath("ttyT0")});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    RunningSim sim({"--device", line.portPath()});
    ASSERT_TRUE(sim.process.waitForFinished(kStopsWithinMs));
    sim.output += QString::fromUtf8(sim.process.readAll());
    EXPECT_EQ(sim.process.exitCode(), 4) << sim.output.toStdString();
    EXPECT_TRUE(sim.output.startsWith("protokoll-sim: Unable to open com port (win error code: 5)"))
        << sim.output.toStdString();
    EXPECT_TRUE(sim.output.contains("protokoll-tap")) << sim.output.toStdString();
    EXPECT_FALSE(sim.output.contains("serving")) << sim.output.toStdString();
}

TEST(SimulatorStops, WhenAnAnswerDoesNotFitTheLineAndNobodyReads)
{
    QTemporaryDir scratch;
    const QString link = scratch.filePath("ttyV0");
    // At once, as a fast line would: at 9600 bit/s the queue takes four seconds to fill.
    RunningSim sim(
        {"--link", link, "--line-rate", "0", "--reply", "FR11=" + QString(100 * 1024, u'x')});
    ASSERT_TRUE(sim.waitFor("serving")) << sim.output.toStdString();
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK keeps
    // the test from waiting on the line. The descriptor stays open until the simulator has
    // stopped, so the line counts as in use and merely unread.
    const int tool = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(tool, 0);
    ASSERT_EQ(::write(tool, "FR11", 4), 4); // and never reads the answer
    EXPECT_TRUE(sim.waitFor("dropping")) << sim.output.toStdString();
    EXPECT_TRUE(sim.stopsOn(SIGTERM)) << "it spins on the full queue";
    ::close(tool);
}

TEST(SimulatorStops, WithStatusOneAndNothingServedWhenItsReadyFileCannotBeWritten)
{
    QTemporaryDir scratch;
    const QString fifo = scratch.filePath("fifo");
    // Opening a FIFO to write waits for a reader, so a simulator that simply opened its ready file
    // would miss the time limit here.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString &readyFile : {fifo, scratch.filePath("no such folder/ready")}) {
        SCOPED_TRACE(readyFile.toStdString());
        RunningSim sim({"--link", scratch.filePath("ttyV0"), "--ready-file", readyFile});
        ASSERT_TRUE(sim.process.waitForFinished(kStopsWithinMs));
        sim.output += QString::fromUtf8(sim.process.readAll());
        EXPECT_EQ(sim.process.exitCode(), 1);
        EXPECT_TRUE(sim.output.contains("cannot write the ready file")) << sim.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath("ttyV0"))) << "its port was left served";
    }
    // The word struct is needed, as stat is also the name of a function.
    struct stat st
    {};
    ASSERT_EQ(::lstat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced by a file";
}

} // namespace
