/*
 * Turns command lines into plans through the same two steps each time, describing the options to a
 * parser and then making a plan of what it parsed, and checks either the plan's values or the text
 * of the refusal. Many of the inputs are files, written into a temporary folder that goes away
 * with the test. Refusals have to name the option, the path or the line at fault, so the tests
 * look for those pieces and not just for a failure.
 */
#include "sim/simoptions.h"

#include "support/qtprinters.h"
#include "support/unixsocket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the plan for these arguments or the reason there is none. An error of the parser itself,
// such as an unknown option, and one found later by simPlanOf come back in the same way, so a test
// need not know which step refused.
Expected<SimPlan, QString> planFor(const QStringList &arguments)
{
    QCommandLineParser parser;
    describeSimOptions(parser);
    // parse() reports an error to its caller, while process() would end the whole test program.
    // The parser takes the first string for the program's name and skips it, so one has to stand
    // before the arguments.
    if (!parser.parse(QStringList{"protokoll-sim"} + arguments))
        return Unexpected{parser.errorText()};
    return simPlanOf(parser);
}

TEST(SimOptions, EachFaultAndTheLineRateAreReadWithTheirDefaults)
{
    const auto plain = planFor({});
    ASSERT_TRUE(plain) << plain.error().toStdString();
    EXPECT_EQ(plain->lineRate, 9600) << "a virtual port keeps the device's own line time";
    // The default has to differ from 0, since 0 is a count one can ask for, as the faulty plan
    // below does.
    EXPECT_EQ(plain->faults.hangupAfter, -1);
    EXPECT_EQ(plain->faults.splitGapMs, 200);
    EXPECT_EQ(plain->table.replyTo("FR11"), QByteArray("+021.47"));

    // The default rate depends on the kind of line: 9600 without --device, 0 with it.
    const auto overCable = planFor({"--device", "/dev/ttyUSB1"});
    ASSERT_TRUE(overCable);
    EXPECT_EQ(overCable->lineRate, 0) << "a real line keeps its own time";

    // The doubled backslashes reach the option as \r\n in four characters, and the plan's table
    // holds them as two bytes.
    const auto faulty =
        planFor({"--delay", "50", "--hangup-after", "0", "--split", "--split-gap", "30",
                 "--line-rate", "115200", "--silent", "--chatter", "--reply", "FR11=21.5\\r\\n"});
    ASSERT_TRUE(faulty) << faulty.error().toStdString();
    EXPECT_EQ(faulty->faults.delayMs, 50);
    EXPECT_EQ(faulty->faults.hangupAfter, 0);
    EXPECT_TRUE(faulty->faults.split);
    EXPECT_EQ(faulty->faults.splitGapMs, 30);
    EXPECT_EQ(faulty->lineRate, 115200);
    EXPECT_TRUE(faulty->faults.silent);
    EXPECT_TRUE(faulty->faults.chatter);
    EXPECT_EQ(faulty->table.replyTo("FR11"), QByteArray("21.5\r\n"));
}

TEST(SimOptions, AWrongValueIsRefusedWithTheOptionNamed)
{
    QTemporaryDir scratch;
    const QString binary = scratch.filePath("binary");
    const QString broken = scratch.filePath("broken");
    const QString empty = scratch.filePath("empty.csv");
    const QString otherCsv = scratch.filePath("other.csv");
    const QString brokenRow = scratch.filePath("brokenrow.csv");
    const QString shortRow = scratch.filePath("shortrow.csv");
    const QString brokenTapRow = scratch.filePath("taprow.csv");
    const QByteArray header = "telegram,outcome,answer_hex,first_byte_ms,last_byte_ms\r\n";
    // The binary content needs its length, 8, because its sixth byte is zero. The broken rows come
    // after the header and, in two of the files, after a good row, so the line expected below is 3
    // for those and 2 for the row cut short. In the tap's file the good row has an empty time and
    // the broken one a direction that is neither request nor answer.
    for (const auto &[path, content] :
         {std::pair{binary, QByteArray("FR11=\0\xff\xfe", 8)},
          std::pair{broken, QByteArray("FR11=1\nFR11\n")}, std::pair{empty, QByteArray()},
          std::pair{otherCsv, QByteArray("when,what\r\n1,2\r\n")},
          std::pair{brokenRow, header + "FR11,answer,41,1.0,2.0\r\nFR12,answer,4Z,1.0,2.0\r\n"},
          std::pair{shortRow, header + "FR11,answer\r\n"},
          std::pair{brokenTapRow, QByteArray("direction,burst,hex,last_byte_ms\r\n"
                                             "request,1,46 52 31 31,\r\n"
                                             "sideways,2,34 32,5.00\r\n")}}) {
        // The file object ends with each pass, which closes it and writes out what it still
        // buffers, so the contents are on disk before a plan reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Each row pairs its arguments with a piece of text the refusal must contain: the option's
    // name where the value itself is wrong, the line or the kind of fault where a file is.
    const struct
    {
        const char *meaning;
        QStringList arguments;
        const char *names;
    } rows[] = {
        {"a delay that is no number", {"--delay", "soon"}, "--delay"},
        {"a negative delay", {"--delay", "-5"}, "--delay"},
        {"a negative hang-up count", {"--hangup-after", "-1"}, "--hangup-after"},
        {"a gap of no number", {"--split-gap", "x"}, "--split-gap"},
        {"a line rate beyond any UART", {"--line-rate", "99999999"}, "--line-rate"},
        {"a reply without its telegram", {"--reply", "=x"}, "--reply"},
        {"a stray argument", {"stray"}, "unexpected argument 'stray'"},
        {"two links", {"--link", "/tmp/a", "--link", "/tmp/b"}, "--link is given 2 times"},
        {"two delays", {"--delay", "5", "--delay", "50"}, "--delay is given 2 times"},
        {"a table of replies that is not there",
         {"--replies", "/nonexistent/table"},
         "--replies /nonexistent/table"},
        {"a table of replies that is no text", {"--replies", binary}, "not a text file"},
        {"a table of replies with a broken line", {"--replies", broken}, "line 2"},
        {"a recording that is not there", {"--replay", "/nonexistent/log.csv"}, "--replay"},
        {"a recording that is no text", {"--replay", binary}, "not a text file"},
        {"an empty recording", {"--replay", empty}, "empty"},
        {"a recording of another program's columns", {"--replay", otherCsv}, "line 1: no column"},
        {"a recording with a broken row", {"--replay", brokenRow}, "line 3"},
        {"a recording with a row cut short", {"--replay", shortRow}, "line 2"},
        {"a tap's recording with a broken row", {"--replay", brokenTapRow}, "line 3"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const auto plan = planFor(row.arguments);
        // This leaves the test at the first row that is accepted; the rows after it are then not
        // tried.
        ASSERT_FALSE(plan);
        EXPECT_TRUE(plan.error().contains(row.names)) << plan.error().toStdString();
    }
}

TEST(SimOptions, ARecordingWithTimesNoDeviceCanTakeIsRefusedNamingTheLine)
{
    QTemporaryDir scratch;
    const QByteArray cliHeader = "telegram,outcome,answer_hex,first_byte_ms,last_byte_ms\r\n"
                                 "FR11,answer,41 42,1.00,2.00\r\n";
    const QByteArray tapHeader = "direction,burst,hex,first_byte_ms,last_byte_ms\r\n"
                                 "request,1,46 52 31 31,,\r\n";
    // The words nan and inf and the number 1e300 all read as doubles, so checking that a field is
    // a number does not catch them. A nan also compares false with any bound, so a test of the
    // form "refuse if too large" lets it through. The other rows hold ordinary numbers that are
    // out of range or out of order.
    const struct
    {
        const char *meaning;
        QByteArray log;
    } rows[] = {
        {"a first byte at no number", cliHeader + "FR12,answer,41 42,nan,2.00\r\n"},
        {"a last byte at infinity", cliHeader + "FR12,answer,41 42,1.00,inf\r\n"},
        {"a last byte past any wait", cliHeader + "FR12,answer,41 42,1.00,1e300\r\n"},
        {"a last byte in a hundred years", cliHeader + "FR12,answer,41 42,1.00,9223372036000\r\n"},
        {"a first byte before the request", cliHeader + "FR12,answer,41 42,-1.00,2.00\r\n"},
        {"a last byte before the first", cliHeader + "FR12,answer,41 42,3.00,2.00\r\n"},
        {"a tap's read before the request", tapHeader + "answer,2,34 32,-10.00,-10.00\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const QString path = scratch.filePath("log.csv");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.log);
        // The file object is still alive when the plan is made, so it has to be closed here;
        // otherwise its text could still sit in the buffer and the reader would find an empty
        // file.
        file.close();
        const auto plan = planFor({"--replay", path});
        ASSERT_FALSE(plan);
        EXPECT_TRUE(plan.error().contains("line 3: the answer's times are none a recording can "
                                          "hold"))
            << plan.error().toStdString();
    }
}

TEST(SimOptions, AnInputThatIsNoRegularFileOrTooLargeIsRefusedBeforeItIsRead)
{
    QTemporaryDir scratch;
    const QString fifo = scratch.filePath("fifo");
    // Opening a FIFO to read waits until somebody opens it to write, and nobody does here. If the
    // check came after the open, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString socketPath = scratch.filePath("socket");
    // Binding makes the socket's entry in the folder.
    const ListeningSocket listener(socketPath);
    ASSERT_TRUE(listener.bound());
    const QString huge = scratch.filePath("huge.txt");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the bound, 16777217 in all. Setting the size gives the file its length
        // without writing 16 MiB.
        ASSERT_TRUE(file.resize(16 * 1024 * 1024 + 1));
    }
    const QString linkToFifo = scratch.filePath("link-to-fifo");
    ASSERT_TRUE(QFile::link(fifo, linkToFifo));
    const struct
    {
        const char *meaning;
        QString path;
        const char *says;
    } rows[] = {
        {"a FIFO, whose open would wait for a writer", fifo, "not a regular file"},
        {"a link of one's own to a FIFO", linkToFifo, "not a regular file"},
        {"an endless device", "/dev/zero", "not a regular file"},
        {"a terminal", "/dev/tty", "not a regular file"},
        {"a socket", socketPath, "not a regular file"},
        {"a folder", scratch.path(), "directory"},
        {"a file beyond the bound", huge, "larger than 16 MiB"},
    };
    for (const auto &row : rows) {
        for (const char *option : {"--replies", "--replay"}) {
            SCOPED_TRACE(std::string(row.meaning) + " as " + option);
            const auto plan = planFor({option, row.path});
            ASSERT_FALSE(plan);
            // The path is expected as it was given, so the link to the FIFO is named by its own
            // path and not by its target's.
            EXPECT_TRUE(plan.error().startsWith(QString(option) + " " + row.path))
                << plan.error().toStdString();
            EXPECT_TRUE(plan.error().contains(row.says)) << plan.error().toStdString();
        }
    }
}

TEST(SimOptions, ALinkOfAnotherUsersInTheirFolderIsNotFollowedToRootsFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file another user may not read and their link to it";
    QTemporaryDir scratch;
    const QString secret = scratch.filePath("secret.txt");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("FR11=the first line of root's file\n");
    }
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    // A folder of nobody's, open to root only by being root, with nobody's link in it.
    const QString theirs = scratch.filePath("theirs");
    // The order matters: the folder is given away first, then the link is made inside it, which
    // root may still do, and then the link itself is given away.
    ASSERT_TRUE(QDir().mkdir(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const QString planted = theirs + "/replies.txt";
    ASSERT_TRUE(QFile::link(secret, planted));
    // lchown changes the link itself. chown would follow it and hand the secret file to the other
    // user, and the case under test would be gone.
    ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    // Root's own link in root's folder is followed as before.
    const QString own = scratch.filePath("own.txt");
    ASSERT_TRUE(QFile::link(secret, own));

    for (const char *option : {"--replies", "--replay"}) {
        SCOPED_TRACE(option);
        const auto refused = planFor({option, planted});
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().contains("symbolic link of another user's"))
            << refused.error().toStdString();
        // The refusal must not quote the file's text either, or the message would give away what
        // the link leads to.
        EXPECT_FALSE(refused.error().contains("first line")) << refused.error().toStdString();
    }
    // The same file is read without complaint through root's own link, so the refusal above comes
    // from the link and its folder and not from the file.
    const auto followed = planFor({"--replies", own});
    ASSERT_TRUE(followed) << followed.error().toStdString();
    EXPECT_EQ(followed->table.replyTo("FR11"), QByteArray("the first line of root's file"));
}

TEST(SimOptions, ATableOfRepliesIsTheWholeDataSheetUnlessTheBuiltInReadingsFillIt)
{
    QTemporaryDir scratch;
    const QString sheet = scratch.filePath("sheet.txt");
    {
        QFile file(sheet);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("FR11=+021.47 # the temperature\n");
    }
    // With --replies the file stands in place of the built-in table: FR15 has a built-in reading,
    // yet the plan has no reply to it.
    const auto alone = planFor({"--replies", sheet});
    ASSERT_TRUE(alone) << alone.error().toStdString();
    EXPECT_EQ(alone->table.replyTo("FR11"), QByteArray("+021.47"));
    EXPECT_FALSE(alone->table.replyTo("FR15")) << "a telegram the file lacks is silence";
    EXPECT_EQ(alone->table.source(), sheet);

    // FR15 now comes from the built-in readings, since the file has no line for it.
    const auto filled = planFor({"--replies", sheet, "--fill-built-in"});
    ASSERT_TRUE(filled) << filled.error().toStdString();
    EXPECT_EQ(filled->table.replyTo("FR11"), QByteArray("+021.47"));
    EXPECT_EQ(filled->table.replyTo("FR15"), QByteArray("0007.25"));

    EXPECT_FALSE(planFor({"--fill-built-in"})) << "it fills a file's table and nothing else";
}

} // namespace
