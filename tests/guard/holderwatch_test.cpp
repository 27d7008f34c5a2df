#include "guard/holderwatch.h"

#include "support/childholder.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(HolderWatch, EveryProcessIsLookedAtAgainOnlyOnceSomethingOpenedTheLine)
{
    PseudoTerminal line;
    const auto device = OpenDevice::of(line.portPath());
    ASSERT_TRUE(device);
    HolderWatch watch;
    ASSERT_EQ(watch.holderOf(*device), 0);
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

} // namespace
