#include "sim/simline.h"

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
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t client = ::fork();
    if (client == 0) {
        ::close(line->fd()); // the far end is the device's, not the client's
        const int fd = ::open(line->portPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(line->clearLeftoverExclusiveMode(), std::nullopt) << "a live client's mode";

    // Killed: its exclusive mode outlives it, as we hold the terminal's other side.
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    const std::optional<QString> left = line->clearLeftoverExclusiveMode();
    ASSERT_TRUE(left) << "the mode its killed holder left stays on";
    EXPECT_TRUE(left->contains(QString("(pid %1), which has ended").arg(client)))
        << left->toStdString();
    EXPECT_EQ(line->clearLeftoverExclusiveMode(), std::nullopt) << "cleared twice";
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
