#include "sim/simline.h"

#include "support/childholder.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(SimLineLink, OnlyALinkToAPseudoTerminalNoLongerInUseIsReplaced)
{
    QTemporaryDir scratch;
    const QString link = scratch.filePath("ttyV0");
    QString error;
    // A device killed before it could remove its link: the pseudo-terminal it named is gone,
    // and the next one made will often get its number.
    QString leftBehind;
    {
        auto killed = SimLine::createVirtual(scratch.filePath("first"), &error);
        ASSERT_TRUE(killed) << error.toStdString();
        leftBehind = QFileInfo(scratch.filePath("first")).symLinkTarget();
    }
    ASSERT_FALSE(leftBehind.isEmpty());
    ASSERT_EQ(::symlink(leftBehind.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    {
        auto next = SimLine::createVirtual(link, &error);
        ASSERT_TRUE(next) << error.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink() && QFileInfo::exists(link))
            << "the link names the new device's pseudo-terminal";
    }

    // A link to a pseudo-terminal that some device serves, and anything that is no such link,
    // stay as they are.
    PseudoTerminal served;
    const QString file = scratch.filePath("file");
    QFile(file).open(QIODevice::WriteOnly);
    const QString toFile = scratch.filePath("tofile");
    const QString toServed = scratch.filePath("toserved");
    ASSERT_EQ(::symlink(file.toLocal8Bit().constData(), toFile.toLocal8Bit().constData()), 0);
    ASSERT_EQ(
        ::symlink(served.portPath().toLocal8Bit().constData(), toServed.toLocal8Bit().constData()),
        0);
    const struct
    {
        QString path;
        QString says;
    } kept[] = {
        {file, "is not a link"},
        {toFile, "not to a pseudo-terminal"},
        // This test holds the served terminal's master side, as a device would.
        {toServed, QString("in use: sim_tests (pid %1) serves it on %2; stop that, or give this "
                           "one another path with --link")
                       .arg(::getpid())
                       .arg(served.portPath())}};
    for (const auto &row : kept) {
        SCOPED_TRACE(row.says.toStdString());
        EXPECT_FALSE(SimLine::createVirtual(row.path, &error));
        EXPECT_TRUE(error.contains(row.says)) << error.toStdString();
    }
    EXPECT_EQ(QFileInfo(toServed).symLinkTarget(), served.portPath());
}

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
