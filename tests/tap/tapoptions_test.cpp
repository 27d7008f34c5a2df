/*
 * Feeds argument lists to the tap's command line and checks what comes out: a filled plan where
 * they are accepted, an error text where they are refused. Both tests go through planFor, so
 * parser errors and the plan's own refusals arrive in the same way. No port is opened here; the
 * tests only compare plan fields and error texts.
 */
#include "tap/tapoptions.h"

#include "support/qtprinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Holds either the plan or the reason there is none. The reason comes from the parser for a
// malformed line, such as an unknown option, and otherwise from tapPlanOf.
Expected<TapPlan, QString> planFor(const QStringList &arguments)
{
    QCommandLineParser parser;
    describeTapOptions(parser);
    // parse() takes the first element as the program's name and skips it, so without the name in
    // front the first real argument would be lost. Unlike process(), it returns false on an error
    // instead of ending the test program.
    if (!parser.parse(QStringList{"protokoll-tap"} + arguments))
        return Unexpected{parser.errorText()};
    return tapPlanOf(parser);
}

TEST(TapOptions, BetweenAndBesideAreReadWithTheirDefaults)
{
    const auto between = planFor({"--device", "/dev/ttyUSB0", "--log", "-"});
    ASSERT_TRUE(between) << between.error().toStdString();
    EXPECT_EQ(between->device.text(), QString("/dev/ttyUSB0"));
    EXPECT_EQ(between->bitRate, 9600);
    EXPECT_EQ(between->pauseMs, 40) << "joins the 16 ms pieces of a USB adapter";
    EXPECT_EQ(between->logPath, QString("-"));
    EXPECT_EQ(between->connectTimeoutMs, 3000) << "as protokoll-cli's";
    const auto remote = planFor({"--device", "rfc2217://bench7:3333", "--connect-timeout", "250"});
    ASSERT_TRUE(remote) << remote.error().toStdString();
    EXPECT_EQ(remote->connectTimeoutMs, 250);

    const auto beside = planFor({"--listen", "/dev/ttyUSB0", "--listen", "/dev/ttyUSB1", "--baud",
                                 "115200", "--pause", "5"});
    ASSERT_TRUE(beside) << beside.error().toStdString();
    // Must stop the test on a wrong size, since the next lines index both entries.
    ASSERT_EQ(beside->listen.size(), 2);
    EXPECT_EQ(beside->listen[0].text(), QString("/dev/ttyUSB0"));
    EXPECT_EQ(beside->listen[1].text(), QString("/dev/ttyUSB1"));
    EXPECT_EQ(beside->bitRate, 115200);
    EXPECT_EQ(beside->pauseMs, 5);
}

TEST(TapOptions, AWrongCommandLineIsRefusedWithWhatIsWrong)
{
    QTemporaryDir scratch;
    const QString link = scratch.filePath("zero");
    // The link's path shares no text with /dev/zero, so tidying the path cannot show that they are
    // one port; the link has to be followed. For /dev/../dev/null, tidying is enough.
    ASSERT_TRUE(QFile::link("/dev/zero", link));
    // Each row pairs arguments with a fragment its error must contain. The fragment is a
    // std::string because one row builds it from the scratch path at run time.
    const struct
    {
        const char *meaning;
        QStringList arguments;
        std::string names;
    } rows[] = {
        {"nothing to watch", {}, "either --device or --listen"},
        {"both modes",
         {"--device", "/dev/a", "--listen", "/dev/b", "--listen", "/dev/c"},
         "either --device or --listen"},
        {"one listener", {"--listen", "/dev/a"}, "twice"},
        {"three listeners",
         {"--listen", "/dev/a", "--listen", "/dev/b", "--listen", "/dev/c"},
         "twice"},
        {"one port twice", {"--listen", "/dev/a", "--listen", "/dev/a"}, "name one line"},
        {"one port under two names",
         {"--listen", "/dev/null", "--listen", "/dev/../dev/null"},
         "name one line"},
        {"a port and a link to it",
         {"--listen", "/dev/zero", "--listen", link},
         "--listen /dev/zero and --listen " + link.toStdString() + " name one line"},
        {"the virtual port in the log's place",
         {"--device", "/dev/a", "--link", "/tmp/x", "--log", "/tmp/../tmp/x"},
         "--link and --log name one file"},
        {"a link beside",
         {"--listen", "/dev/a", "--listen", "/dev/b", "--link", "/tmp/x"},
         "--link goes with --device"},
        {"an empty device", {"--device", ""}, "--device takes"},
        {"two logs", {"--device", "/dev/a", "--log", "a", "--log", "b"}, "--log is given 2 times"},
        {"an empty log", {"--device", "/dev/a", "--log", ""}, "--log takes a file"},
        {"two devices", {"--device", "/dev/a", "--device", "/dev/b"}, "--device is given 2"},
        {"two rates", {"--device", "/dev/a", "--baud", "9600", "--baud", "19200"}, "--baud is"},
        {"no rate", {"--device", "/dev/a", "--baud", "fast"}, "--baud"},
        {"a rate too high", {"--device", "/dev/a", "--baud", "5000000"}, "--baud"},
        {"no pause", {"--device", "/dev/a", "--pause", "0"}, "--pause"},
        {"no connection time",
         {"--device", "/dev/a", "--connect-timeout", "0"},
         "--connect-timeout"},
        {"a stray word", {"--device", "/dev/a", "now"}, "unexpected argument 'now'"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const auto plan = planFor(row.arguments);
        // An accepted row ends the whole test, as there is then no error to read; a wrong text
        // below only fails its row and the loop goes on.
        ASSERT_FALSE(plan);
        EXPECT_TRUE(plan.error().contains(QString::fromStdString(row.names)))
            << plan.error().toStdString();
    }
}

} // namespace
