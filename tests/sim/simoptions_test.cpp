#include "sim/simoptions.h"

#include "support/qtprinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

Expected<SimPlan, QString> planFor(const QStringList &arguments)
{
    QCommandLineParser parser;
    describeSimOptions(parser);
    if (!parser.parse(QStringList{"protokoll-sim"} + arguments))
        return Unexpected{parser.errorText()};
    return simPlanOf(parser);
}

TEST(SimOptions, EachFaultAndTheLineRateAreReadWithTheirDefaults)
{
    const auto plain = planFor({});
    ASSERT_TRUE(plain) << plain.error().toStdString();
    EXPECT_EQ(plain->lineRate, 9600) << "a virtual port keeps the device's own line time";
    EXPECT_EQ(plain->faults.hangupAfter, -1);
    EXPECT_EQ(plain->faults.splitGapMs, 200);
    EXPECT_EQ(plain->table.replyTo("FR11"), QByteArray("+021.47"));

    const auto overCable = planFor({"--device", "/dev/ttyUSB1"});
    ASSERT_TRUE(overCable);
    EXPECT_EQ(overCable->lineRate, 0) << "a real line keeps its own time";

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
    for (const auto &[path, content] :
         {std::pair{binary, QByteArray("FR11=\0\xff\xfe", 8)},
          std::pair{broken, QByteArray("FR11=1\nFR11\n")}, std::pair{empty, QByteArray()},
          std::pair{otherCsv, QByteArray("when,what\r\n1,2\r\n")},
          std::pair{brokenRow, header + "FR11,answer,41,1.0,2.0\r\nFR12,answer,4Z,1.0,2.0\r\n"},
          std::pair{shortRow, header + "FR11,answer\r\n"},
          std::pair{brokenTapRow, QByteArray("direction,burst,hex,last_byte_ms\r\n"
                                             "request,1,46 52 31 31,\r\n"
                                             "sideways,2,34 32,5.00\r\n")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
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
        ASSERT_FALSE(plan);
        EXPECT_TRUE(plan.error().contains(row.names)) << plan.error().toStdString();
    }
}

} // namespace
