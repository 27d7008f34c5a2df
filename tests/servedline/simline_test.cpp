#include "servedline/simline.h"

#include "guard/lineholders.h"

#include "support/childholder.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"

#include <QDir>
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

// The virtual port made at path, or why there is none.
struct MadeLine
{
    std::unique_ptr<SimLine> line;
    QString why;
};
MadeLine virtualAt(const QString &path)
{
    auto made = SimLine::createVirtual(path);
    if (!made)
        return {nullptr, made.error().text()};
    return {std::move(*made), {}};
}

TEST(SimLineLink, OnlyALinkToAPseudoTerminalNoLongerInUseIsReplaced)
{
    QTemporaryDir scratch;
    const QString link = scratch.filePath("ttyV0");
    // A device killed before it could remove its link: the pseudo-terminal it named is gone,
    // and the next one made will often get its number.
    QString leftBehind;
    {
        auto madeKilled = virtualAt(scratch.filePath("first"));
        ASSERT_TRUE(madeKilled.line) << madeKilled.why.toStdString();
        leftBehind = QFileInfo(scratch.filePath("first")).symLinkTarget();
    }
    ASSERT_FALSE(leftBehind.isEmpty());
    ASSERT_EQ(::symlink(leftBehind.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    {
        auto madeNext = virtualAt(link);
        ASSERT_TRUE(madeNext.line) << madeNext.why.toStdString();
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
        {toServed, QString("in use: %1 (pid %2) serves it on %3; stop that, or give this one "
                           "another path with --link")
                       .arg(programOf(::getpid()))
                       .arg(::getpid())
                       .arg(served.portPath())}};
    for (const auto &row : kept) {
        SCOPED_TRACE(row.says.toStdString());
        const auto refused = virtualAt(row.path);
        EXPECT_FALSE(refused.line);
        EXPECT_TRUE(refused.why.contains(row.says)) << refused.why.toStdString();
    }
    EXPECT_EQ(QFileInfo(toServed).symLinkTarget(), served.portPath());
}

TEST(SimLineHealing, ExclusiveModeIsClearedOnlyOnceItsHolderHasEndedAndTheHolderIsNamed)
{
    QTemporaryDir scratch;
    auto madeLine = virtualAt(scratch.filePath("ttyV0"));
    ASSERT_TRUE(madeLine.line) << madeLine.why.toStdString();
    const auto &line = madeLine.line;
    // A client that opened the line by another name: through a bind mount in a mount namespace
    // of its own, where its path names nothing of ours. Only root may make one.
    const QString mountPoint = scratch.filePath("bench-line");
    QFile(mountPoint).open(QIODevice::WriteOnly);
    QStringList names = {QString()};
    if (::getuid() == 0)
        names << mountPoint;

    for (const QString &bindMountAt : names) {
        SCOPED_TRACE(bindMountAt.isEmpty() ? "by the line's name" : "through a bind mount");
        // A client in the middle of its exchange: the line open in exclusive mode.
        // The far end is the device's, not the client's.
        ChildHolder client(
            line->portPath(), [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; }, {line->fd()},
            bindMountAt);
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
}

TEST(SimLineHealing, AHolderThatLetGoOfTheLineButStillRunsIsNotSaidToHaveEnded)
{
    QTemporaryDir scratch;
    auto madeLine = virtualAt(scratch.filePath("ttyV0"));
    ASSERT_TRUE(madeLine.line) << madeLine.why.toStdString();
    const auto &line = madeLine.line;
    int letGo[2];
    int done[2];
    ASSERT_EQ(::pipe(letGo), 0);
    ASSERT_EQ(::pipe(done), 0);
    const QByteArray path = line->portPath().toLocal8Bit();
    const pid_t client = ::fork();
    if (client == 0) {
        // Nothing of the device's side: only what a client of the line has.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != letGo[0] && fd != done[1])
                ::close(fd);
        }
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
        ::ioctl(fd, TIOCEXCL);
        char byte = 'y';
        [[maybe_unused]] ssize_t n = ::write(done[1], &byte, 1);
        n = ::read(letGo[0], &byte, 1);
        ::close(fd); // and runs on
        n = ::write(done[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(done[0], &byte, 1), 1);
    EXPECT_EQ(line->clearLeftoverExclusiveMode(), std::nullopt) << "its holder has it open";
    ASSERT_EQ(::write(letGo[1], "x", 1), 1);
    ASSERT_EQ(::read(done[0], &byte, 1), 1);
    const std::optional<QString> left = line->clearLeftoverExclusiveMode();
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, QString("a program that no longer has the line open"));
    for (int fd : {letGo[0], letGo[1], done[0], done[1]})
        ::close(fd);
}

TEST(SimLineLink, TheLinkGoesWithTheDeviceOnlyWhileItIsStillOurs)
{
    QTemporaryDir scratch;
    const QString link = scratch.filePath("ttyV0");
    auto madeLine = virtualAt(link);
    ASSERT_TRUE(madeLine.line) << madeLine.why.toStdString();
    auto &line = madeLine.line;
    // Another device took the path meanwhile.
    PseudoTerminal other;
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(other.portPath(), link));
    line.reset();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), other.portPath()) << "another device's link went";
}

TEST(SimLineFolder, AnotherUsersPortFolderInTheRuntimeFolderIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user's";
    QTemporaryDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString folder = runtime.filePath("protokoll-test");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    const auto prepared = SimLine::prepareFolderOf(folder + "/ttyV0");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().status, ExitStatus::UsageError);
    EXPECT_TRUE(prepared.error().text().contains("is not a folder of this user's"))
        << prepared.error().text().toStdString();
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(SimLineLink, ALeftoverLinkThatCannotBeRemovedIsRefusedWithTheReason)
{
    QTemporaryDir scratch;
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755); // for the user below
    const QString folder = scratch.filePath("ports");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString link = folder + "/ttyV0";
    // A device killed long ago: its terminal is gone, and the folder takes no changes.
    ASSERT_TRUE(QFile::link("/dev/pts/999999", link));
    const pid_t child = ::fork();
    if (child == 0) {
        // Root removes what it likes: the look is a normal user's.
        if (::geteuid() == 0 &&
            (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0 ||
             ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        const auto refused = virtualAt(link);
        const bool said = !refused.line && refused.why.contains("cannot be removed: ") &&
                          refused.why.contains(QString::fromLocal8Bit(strerror(EACCES)));
        ::_exit(said ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the refusal named no reason";
}

} // namespace
