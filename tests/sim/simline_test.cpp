#include "sim/simline.h"

#include "support/childholder.h"
#include "support/qtprinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(SimLineHealing, ExclusiveModeIsClearedOnlyOnceItsHolderHasEndedAndTheHolderIsNamed)
{
    QTemporaryDir scratch;
    QString error;
    const auto line = SimLine::createVirtual(scratch.filePath("ttyV0"), &error);
    ASSERT_TRUE(line) << error.toStdString();

    // A client in the middle of its exchange: the line open in exclusive mode.
    // The far end is the device's, not the client's.
    ChildHolder client(line->portPath(), [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; },
                       {line->fd()});
    ASSERT_TRUE(client.holds());
    const pid_t clientPid = client.pid();

    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(line->clearLeftoverExclusiveMode(), std::nullopt) << "a live client's mode";

    // Killed: its exclusive mode outlives it, as we hold the terminal's other side.
    client.end();
    const std::optional<QString> left = line->clearLeftoverExclusiveMode();
    ASSERT_TRUE(left) << "the mode its killed holder left stays on";
    EXPECT_TRUE(left->contains(QString("(pid %1), which has ended").arg(clientPid)))
        << left->toStdString();
    EXPECT_EQ(line->clearLeftoverExclusiveMode(), std::nullopt) << "cleared twice";
}

} // namespace
