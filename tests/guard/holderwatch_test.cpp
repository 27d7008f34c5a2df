#include "guard/holderwatch.h"

#include "support/childholder.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A line that a watch of its own has looked at once and found free.
struct WatchedLine : ::testing::Test
{
    PseudoTerminal line;
    std::optional<OpenDevice> device = OpenDevice::of(line.portPath());
    HolderWatch watch;

    void SetUp() override
    {
        ASSERT_TRUE(device);
        ASSERT_EQ(watch.holderOf(*device), 0);
    }
};

TEST_F(WatchedLine, EveryProcessIsLookedAtAgainOnlyOnceSomethingOpenedTheLine)
{
    const int looks = watch.looks();

    // A press of our own opens and closes the line: nothing holds it afterwards.
    const int ours = openRawLine(line.portPath());
    ASSERT_GE(ours, 0);
    ::close(ours);
    EXPECT_EQ(watch.holderOf(*device), 0);
    EXPECT_EQ(watch.looks(), looks) << "the kernel vouches that nothing holds the line";

    // A program that opens the line between two presses.
    {
        ChildHolder holder(line.portPath(), [](int) { return true; },
                           {line.deviceFd(), line.portFd()});
        ASSERT_TRUE(holder.holds());
        EXPECT_EQ(watch.holderOf(*device), holder.pid());
    }
    EXPECT_EQ(watch.holderOf(*device), 0) << "it has ended";

    // One that inherited the descriptor: its parent opened the line and let go of it.
    const int inherited = openRawLine(line.portPath());
    ASSERT_GE(inherited, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Nothing of the device's side, which would make it the line's far end; then it says
        // it is ready.
        ::close(line.deviceFd());
        ::close(line.portFd());
        [[maybe_unused]] const ssize_t said = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(inherited);
    EXPECT_EQ(watch.holderOf(*device), child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(watch.holderOf(*device), 0);

    // A queue the kernel could not keep, or a forgotten look: every process is looked at.
    const int before = watch.looks();
    watch.forget();
    EXPECT_EQ(watch.holderOf(*device), 0);
    EXPECT_EQ(watch.looks(), before + 1);
}

TEST(HolderWatch, ATerminalMadeAfreshUnderAFreedNumberIsLookedAtAgain)
{
    HolderWatch watch;
    QString path;
    {
        PseudoTerminal freed;
        path = freed.portPath();
        const auto device = OpenDevice::of(path);
        ASSERT_TRUE(device);
        ASSERT_EQ(watch.holderOf(*device), 0);
    }
    // The system hands out the lowest free number: the next terminal or two take it again,
    // with the same node number and device number as before, but as a node never watched.
    std::vector<std::unique_ptr<PseudoTerminal>> made;
    while (made.size() < 20 && (made.empty() || made.back()->portPath() != path))
        made.push_back(std::make_unique<PseudoTerminal>());
    if (made.back()->portPath() != path)
        GTEST_SKIP() << "other programs took " << path.toStdString() << " first";
    const PseudoTerminal &line = *made.back();
    const auto device = OpenDevice::of(path);
    ASSERT_TRUE(device);
    ChildHolder holder(path, [](int) { return true; }, {line.deviceFd(), line.portFd()});
    ASSERT_TRUE(holder.holds());
    EXPECT_EQ(watch.holderOf(*device), holder.pid());
}

TEST_F(WatchedLine, AForkedChildThatChecksTheLineLeavesItsParentsCountWhole)
{
    ChildHolder holder(line.portPath(), [](int) { return true; }, {line.deviceFd(), line.portFd()});
    ASSERT_TRUE(holder.holds());
    // The kernel has queued the holder's open; a child of ours checks the line before we do.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(watch.holderOf(*device) == holder.pid() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child missed the holder";
    EXPECT_EQ(watch.holderOf(*device), holder.pid()) << "the child read our open away";
}

} // namespace
