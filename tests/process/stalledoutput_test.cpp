// A stop signal ends every program soon, with its line let go, even when nobody reads what it
// writes: a pager nobody pages on, a pipe into a program that went to sleep.

#include "support/lineleftovers.h"
#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"
#include "support/unreadpipe.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Only a hang gets there: the promise is a second, the rest is for a busy machine.
constexpr int kEndsWithinMs = 10000;

// A program whose standard output is a pipe nobody reads.
struct StalledProgram
{
    UnreadPipe pipe;
    QProcess process;
    QString messages;

    void start(const QString &program, const QStringList &arguments)
    {
        ASSERT_TRUE(pipe.ready());
        process.setStandardOutputFile(pipe.path());
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted());
    }
    ~StalledProgram()
    {
        process.kill();
        process.waitForFinished();
    }
    // Until the pipe holds nearly a page and takes no more: the program waits on it. A
    // write of a line is atomic, so the page need not fill to its last byte.
    bool waitUntilStalled(const std::function<void()> &feed = {})
    {
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer unchanged;
        unchanged.start();
        int seen = -1;
        while (clock.elapsed() < 60000 && process.state() == QProcess::Running) {
            if (feed)
                feed();
            std::this_thread::sleep_for(10ms);
            const int now = pipe.waiting();
            if (now != seen) {
                seen = now;
                unchanged.restart();
            } else if (now >= 3072 && unchanged.elapsed() >= 1000) {
                return true;
            }
        }
        return false;
    }
    // The exit status after signal; -1 when it did not end in time.
    int stop(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        const bool ended = process.waitForFinished(kEndsWithinMs);
        messages += QString::fromUtf8(process.readAllStandardError());
        return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

TEST(StalledOutput, TheTapLetsGoOfItsLineAndSaysWhatWasNotWritten)
{
    QTemporaryDir scratch;
    const QString link = scratch.filePath("ttyT0");
    PseudoTerminal device;
    StalledProgram tap;
    tap.start(tapBinary(), {"--device", device.portPath(), "--link", link, "--log", "-"});
    tap.process.setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(tap.process.waitForReadyRead(5000));
    ASSERT_TRUE(tap.waitUntilStalled([&] { device.send(QByteArray(40, '7')); }));
    // More rows for the writer that waits, and the tap still forwards.
    for (int i = 0; i < 20; ++i) {
        device.send(QByteArray(40, '7'));
        std::this_thread::sleep_for(2ms);
    }

    EXPECT_EQ(tap.stop(SIGTERM), 0) << tap.messages.toStdString();
    EXPECT_TRUE(tap.messages.contains("stopped by SIGTERM")) << tap.messages.toStdString();
    EXPECT_TRUE(tap.messages.contains("were not written")) << tap.messages.toStdString();
    EXPECT_FALSE(exclusiveModeOn(device.portFd()));
    EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(link));
}

TEST(StalledOutput, TheCommandLineEndsItsRunAsStoppedAndSaysWhatWasNotWritten)
{
    // A parent's signal mask and ignored signals are inherited through exec: the deadline's
    // signal may come blocked or ignored, and the stop must still end the run.
    const struct
    {
        const char *meaning;
        std::function<void()> inChild;
    } rows[] = {
        {"the signals as a shell leaves them", [] {}},
        {"SIGALRM blocked by the parent",
         [] {
             sigset_t alarm;
             sigemptyset(&alarm);
             sigaddset(&alarm, SIGALRM);
             ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
         }},
        {"SIGALRM ignored by the parent", [] { ::signal(SIGALRM, SIG_IGN); }},
        // Blocked is not ignored: the program takes the stop signals it was started with.
        {"SIGTERM and SIGALRM blocked by the parent",
         [] {
             sigset_t stopAndAlarm;
             sigemptyset(&stopAndAlarm);
             sigaddset(&stopAndAlarm, SIGTERM);
             sigaddset(&stopAndAlarm, SIGALRM);
             ::sigprocmask(SIG_BLOCK, &stopAndAlarm, nullptr);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        PseudoTerminal device;
        StalledProgram cli;
        cli.process.setChildProcessModifier(row.inChild);
        cli.start(cliBinary(),
                  {"--port", device.portPath(), "-b", "FR11", "-n", "100000", "--log", "-"});
        ASSERT_TRUE(cli.waitUntilStalled());

        EXPECT_EQ(cli.stop(SIGTERM), 143) << cli.messages.toStdString();
        EXPECT_TRUE(cli.messages.contains("stopped by SIGTERM")) << cli.messages.toStdString();
        EXPECT_TRUE(cli.messages.contains("were not written")) << cli.messages.toStdString();
        EXPECT_FALSE(exclusiveModeOn(device.portFd()));
        EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
    }
}

TEST(StalledOutput, TheSimulatedDeviceStopsAndTakesItsVirtualPortAway)
{
    QTemporaryDir scratch;
    const QString link = scratch.filePath("ttyV0");
    StalledProgram sim;
    sim.start(simBinary(), {"--link", link, "--line-rate", "0"});
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(link) && clock.elapsed() < 5000)
        std::this_thread::sleep_for(10ms);
    const int line = openRawLine(link);
    ASSERT_GE(line, 0);
    // Each telegram it hears is a line of its output.
    ASSERT_TRUE(sim.waitUntilStalled([&] {
        [[maybe_unused]] const ssize_t n = ::write(line, "FR11", 4);
        std::this_thread::sleep_for(5ms);
    }));
    ::close(line);

    EXPECT_EQ(sim.stop(SIGTERM), 0) << sim.messages.toStdString();
    EXPECT_TRUE(sim.messages.contains("were not written")) << sim.messages.toStdString();
    EXPECT_FALSE(QFileInfo::exists(link));
}

} // namespace
