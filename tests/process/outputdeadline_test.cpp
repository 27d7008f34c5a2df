// The stop's deadline for output nobody reads, inside one process: however many threads wait
// in a write, and whatever SIGALRM another program sends, the writes give up within the grace
// after a stop and not before it.

#include "process/outputdeadline.h"
#include "process/stopsignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs check in a child of its own, since a stop is for the rest of a process: its exit
// status, or -1 when it had not ended within the bound, which only a hang reaches.
template <typename Check> int inChild(Check check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        StopSignals::install();
        ::_exit(check());
    }
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

// A pipe whose reader never reads, full to its last byte.
struct FullPipe
{
    int fds[2] = {-1, -1};
    FullPipe()
    {
        if (::pipe(fds) != 0)
            return;
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::vector<char> block(65536, 'x');
        while (::write(fds[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);
    }
};

TEST(OutputDeadline, EveryWriterGivesUpAfterTheStopHoweverManyWaitAtOnce)
{
    // More writers than the timer has slots for: each must still give up.
    EXPECT_EQ(inChild([] {
                  FullPipe pipe;
                  std::atomic<int> givenUp{0};
                  std::vector<std::thread> writers;
                  for (int i = 0; i < 12; ++i) {
                      writers.emplace_back([&] {
                          const std::vector<char> line(1000, 'y');
                          const OutputWrite w =
                              writeOutput(pipe.fds[1], line.data(), qsizetype(line.size()));
                          givenUp += w.abandoned ? 1 : 0;
                      });
                  }
                  std::this_thread::sleep_for(200ms);
                  ::raise(SIGTERM);
                  for (std::thread &writer : writers)
                      writer.join();
                  return givenUp == 12 && OutputDeadline::abandonedBytes() == 12000 ? 0 : 1;
              }),
              0);
}

TEST(OutputDeadline, AnotherProgramsSigalrmNeitherEndsAWriteBeforeAStopNorTheGraceAfterIt)
{
    EXPECT_EQ(inChild([] {
                  FullPipe pipe;
                  std::atomic<bool> done{false};
                  OutputWrite result;
                  std::thread writer([&] {
                      const char line[] = "a line nobody reads\n";
                      result = writeOutput(pipe.fds[1], line, sizeof line - 1);
                      done = true;
                  });
                  std::this_thread::sleep_for(100ms);
                  // Before any stop: the write goes on waiting for its reader.
                  ::kill(::getpid(), SIGALRM);
                  std::this_thread::sleep_for(300ms);
                  if (done)
                      return 2;
                  // After the stop, a stray SIGALRM does not cut the grace short: the write
                  // is still waiting a moment later, and given up once the grace is over.
                  const auto stopped = std::chrono::steady_clock::now();
                  ::raise(SIGTERM);
                  ::kill(::getpid(), SIGALRM);
                  std::this_thread::sleep_for(50ms);
                  // Only a look that came within the grace can tell (a busy machine may sleep
                  // longer than asked).
                  const bool withinGrace =
                      std::chrono::steady_clock::now() - stopped <
                      std::chrono::milliseconds(OutputDeadline::kGraceMs - 100);
                  if (done && withinGrace)
                      return 3;
                  writer.join();
                  return result.abandoned && OutputDeadline::passed() ? 0 : 4;
              }),
              0);
}

TEST(OutputDeadline, AWriteLongAfterTheGraceThatFindsSomeRoomIsStillCutShortAndCountedExactly)
{
    // Past the grace the timer has gone quiet, no writer being left. A long write that then
    // finds a little room takes it and waits for more: the timer must come back for it.
    EXPECT_EQ(
        inChild([] {
            FullPipe pipe;
            std::vector<char> room(8192);
            if (::read(pipe.fds[0], room.data(), room.size()) != qsizetype(room.size()))
                return 2;
            ::raise(SIGTERM);
            for (int i = 0; i < 300 && !OutputDeadline::passed(); ++i)
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(100ms);
            const std::vector<char> lines(1 << 20, 'z');
            const OutputWrite w = writeOutput(pipe.fds[1], lines.data(), qsizetype(lines.size()));
            if (!w.abandoned || w.written <= 0)
                return 3;
            return OutputDeadline::abandonedBytes() == qsizetype(lines.size()) - w.written ? 0 : 4;
        }),
        0);
}

} // namespace
