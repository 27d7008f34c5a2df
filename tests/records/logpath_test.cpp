/*
 * Checks which paths may be written or read, by building the awkward cases on disk: link loops,
 * sockets, fifos, links and files of another user, and a file one byte too long. Log files go
 * through openLogFile, whole files through writeWholeFile and input through readInputFile, and
 * each refusal is judged by its wording. The cases with other users' files need root and are left
 * out otherwise.
 */
#include "records/csvlog.h"
#include "records/logpath.h"

#include "support/qtprinters.h"
#include "support/unixsocket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The log's file, or why it is refused.
QString openedOrWhy(const QString &path)
{
    // On success the result holds an open descriptor that the caller must close; otherwise it
    // holds the reason as text.
    const auto fd = openLogFile(path);
    if (!fd)
        return fd.error();
    ::close(*fd);
    return QStringLiteral("opened");
}

TEST(LogPath, ALinkLoopOnTheWayEndsInAnErrorAndASocketIsRefusedBeforeItIsOpened)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(QFile::link(scratch.filePath("b"), scratch.filePath("a")));
    ASSERT_TRUE(QFile::link(scratch.filePath("a"), scratch.filePath("b")));
    // Resolving a leads to b and back to a without end, so the expected text is the system's own
    // for ELOOP.
    EXPECT_EQ(openedOrWhy(scratch.filePath("a/log.csv")), QString::fromLocal8Bit(strerror(ELOOP)));

    const QString socketPath = scratch.filePath("socket");
    const ListeningSocket listener(socketPath);
    ASSERT_TRUE(listener.bound());
    EXPECT_TRUE(openedOrWhy(socketPath).contains("not a regular file"));
    // Nothing connected to it, as an open of a socket would try to.
    ::fcntl(listener.fd(), F_SETFL, O_NONBLOCK);
    // The listener was made non-blocking first, because accept would otherwise wait forever when,
    // as expected, nobody has connected.
    EXPECT_LT(::accept(listener.fd(), nullptr, nullptr), 0);
}

TEST(LogPath, OnesOwnLinkInAnotherUsersFolderIsFollowedAndTheirsIsNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user's";
    QTemporaryDir scratch;
    const QString theirs = scratch.filePath("theirs");
    ASSERT_TRUE(QDir().mkdir(theirs));
    ::chmod(QFile::encodeName(theirs).constData(), 01777);
    // The folder now belongs to another user but, with mode 01777, anyone may create entries in
    // it, as in /tmp.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const QString ours = scratch.filePath("ours");
    ASSERT_TRUE(QDir().mkdir(ours));
    const QString ownLink = theirs + "/own";
    ASSERT_TRUE(QFile::link(ours, ownLink));
    EXPECT_EQ(openedOrWhy(ownLink + "/log.csv"), QString("opened"));

    const QString planted = theirs + "/planted";
    ASSERT_TRUE(QFile::link(ours, planted));
    // lchown changes the owner of the link itself; chown would follow it and change the folder it
    // points to. The new owner is neither root nor the folder's owner.
    ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), 65533, 65533), 0);
    EXPECT_TRUE(openedOrWhy(planted + "/log.csv").contains("symbolic link of another user's"));
}

TEST(WholeFile, ARefusalSpeaksOfWhatIsWrittenAndNeverReplacesAnotherUsersFile)
{
    // The report and the sheet are whole files, not logs: their refusals say so.
    QTemporaryDir scratch;
    // The target does not exist, so its absence at the end shows that nothing was written through
    // the link.
    ASSERT_TRUE(QFile::link(scratch.filePath("elsewhere.xml"), scratch.filePath("link.xml")));
    // Nobody reads this fifo, so an ordinary blocking open for writing would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(scratch.filePath("fifo.xml")).constData(), 0600), 0);
    for (const char *name : {"link.xml", "fifo.xml"}) {
        SCOPED_TRACE(name);
        const auto written = writeWholeFile(scratch.filePath(name), "<testsuites/>");
        ASSERT_FALSE(written);
        EXPECT_FALSE(written.error().contains("log")) << written.error().toStdString();
    }
    EXPECT_TRUE(
        writeWholeFile(scratch.filePath("link.xml"), "x").error().contains("symbolic link"));
    EXPECT_TRUE(writeWholeFile(scratch.filePath("fifo.xml"), "x")
                    .error()
                    .contains("only a file is written"));
    EXPECT_FALSE(QFile::exists(scratch.filePath("elsewhere.xml")));

    if (::geteuid() != 0)
        return; // only root can make a file of another user's
    const QString theirs = scratch.filePath("theirs.xml");
    {
        // The inner block closes the file, and so flushes its text, before the owner changes.
        QFile file(theirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("their report");
    }
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const auto replaced = writeWholeFile(theirs, "<testsuites/>");
    ASSERT_FALSE(replaced) << "root replaced another user's file";
    EXPECT_TRUE(replaced.error().contains("another user")) << replaced.error().toStdString();
    QFile file(theirs);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The refusal must also leave the content as it was, not merely report an error.
    EXPECT_EQ(file.readAll(), QByteArray("their report"));
}

TEST(InputFile, AFileOfExactlyTheBoundIsReadAndOneByteMoreIsRefused)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath("replies.txt");
    // The bound is inclusive: 4096 bytes are read whole, 4097 are refused.
    for (const qint64 size : {qint64(4096), qint64(4097)}) {
        SCOPED_TRACE(size);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(size, 'x'));
        file.close();
        const auto read = readInputFile(path, 4096);
        EXPECT_EQ(bool(read), size == 4096);
        if (read) {
            EXPECT_EQ(read->size(), size);
        }
    }
}

TEST(CsvLogOnStandardOutput, ADescriptorThatCannotBeHadIsRefusedWithTheReason)
{
    // Every descriptor taken: none is left for the log's copy of standard output.
    std::vector<int> taken;
    // Copies standard error until dup fails, which leaves the process at its descriptor limit.
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
        taken.push_back(fd);
    CsvLog log({"a", "b"});
    const auto opened = log.open("-");
    // Given back before any assertion, since a failing one returns at once and would leave the
    // later tests without descriptors.
    for (int fd : taken)
        ::close(fd);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(),
              "cannot write the log -: " + QString::fromLocal8Bit(strerror(EMFILE)));
}

} // namespace
