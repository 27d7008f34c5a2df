// protokoll-cli --check: the device judged against its data sheet, the file the simulated device
// plays.

#include "clifixture.h"

namespace {

// The data sheet of three of the device's telegrams, as the simulator plays them and as a real
// device must answer them. The bound leaves a busy machine room: an answer 70 ms late cannot
// come within it, and one on time comes after about 12 ms.
const char kSheet[] = "# Tessaro, from its data sheet\n"
                      "FR11=+021.47 | match [+-]\\d{3}\\.\\d{2} within 60ms range -40..150\n"
                      "FR23=0.99791 | match \\d\\.\\d{5} within 60ms\n"
                      "CL02=CL02 OK | match CL02\\x20OK within 60ms\n";

struct CheckRun : CommandLine
{
    QString sheet;

    void SetUp() override
    {
        CommandLine::SetUp();
        sheet = runtime.filePath("tessaro.sheet");
        QFile file(sheet);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kSheet);
    }
};

TEST_F(CheckRun, TheFileChecksItselfAndEachFaultOfTheDeviceFailsWithItsReason)
{
    const struct
    {
        const char *fault;
        QStringList simOptions;
        // FR11's line with its verdict, and the run's status: one of these where the schedule
        // leaves more than one open.
        QList<std::pair<QString, int>> outcomes;
    } rows[] = {
        // FR11's reading wanders within its range: only its form is known.
        {"none", {}, {{" [7]\tpassed", 0}}},
        // 70 ms late cannot come within 60: a busy machine may make the verdict unsure, or
        // push the answer past the wait, but never let it pass.
        {"an answer past the bound",
         {"--delay", "70"},
         {{" [7]\tfailed: late: the last byte came after ", 6},
          {" [7]\tunsure: the last byte came after ", 7},
          {"???\tfailed: silence: no answer within the wait", 1}}},
        {"silence", {"--silent"}, {{"???\tfailed: silence: no answer within the wait", 1}}},
        // A chattering device may still be sending when the wait ends: what was read is then no
        // whole answer to judge.
        {"chatter",
         {"--chatter"},
         {{"\tfailed: pattern not matched: ", 6}, {"\tunsure: cut by the end of the wait", 7}}},
        {"one digit more",
         {"--reply", "FR11=+021.475"},
         {{"+021.475 [8]\tfailed: pattern not matched: +021.475 [8] parts from it at byte 8 "
           "(0x35)",
           6}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fault);
        startSim(QStringList{"--replies", sheet} + row.simOptions);
        const CliRun run = cli({"--port", link, "--check", sheet});
        const QStringList lines = run.out.split(u'\n');
        ASSERT_GE(lines.size(), 4) << run.out.toStdString();
        const auto outcome =
            std::find_if(row.outcomes.cbegin(), row.outcomes.cend(),
                         [&](const auto &o) { return lines[0].contains(o.first); });
        ASSERT_NE(outcome, row.outcomes.cend()) << lines[0].toStdString();
        // The run's status is its worst telegram's, which on a busy machine may be another's
        // than FR11: never better than FR11's.
        EXPECT_EQ(worse(ExitStatus(run.status), ExitStatus(outcome->second)),
                  ExitStatus(run.status))
            << run.out.toStdString() << run.err.toStdString();
        // The table: a header and a line a telegram, in the file's order.
        const qsizetype table = run.out.indexOf("telegram  passed");
        ASSERT_GE(table, 0) << run.out.toStdString();
        const QStringList summary = run.out.mid(table).trimmed().split(u'\n');
        ASSERT_EQ(summary.size(), 4);
        EXPECT_TRUE(summary[1].startsWith("FR11")) << summary[1].toStdString();
        EXPECT_EQ(summary[1].contains(" 1/1 "), outcome->second == 0) << summary[1].toStdString();
        EXPECT_TRUE(summary[3].startsWith("CL02")) << summary[3].toStdString();
    }
}

TEST_F(CheckRun, TheReadmesDataSheetForAllSeventeenTelegramsChecksItself)
{
    // Its patterns and ranges as they stand; its 20 ms, which a busy machine may miss by a
    // little, made room for: that a late answer fails is the test above's.
    QFile example(DATASHEET_EXAMPLE);
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QByteArray text = example.readAll();
    ASSERT_EQ(text.count("within 20ms"), 17);
    text.replace("within 20ms", "within 90ms");
    QFile roomy(runtime.filePath("tessaro-datasheet.txt"));
    ASSERT_TRUE(roomy.open(QIODevice::WriteOnly));
    roomy.write(text);
    roomy.close();
    startSim({"--replies", roomy.fileName()});
    const CliRun run = cli({"--port", link, "--check", roomy.fileName()});
    EXPECT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out.count("\tpassed\n"), 17) << run.out.toStdString();
}

TEST_F(CheckRun, ARecordingOfAGoodDeviceIsTheExpectationOfTheNext)
{
    startSim();
    const QString recording = runtime.filePath("good.csv");
    const CliRun recorded =
        cli({"--port", link, "-b", "FR11", "-b", "CL02", "-n", "2", "--log", recording});
    ASSERT_EQ(recorded.status, 0) << recorded.err.toStdString();
    // The replay answers at the recorded times, counted as the recording counted them (the
    // reply clock's tests pin where they count from). How close it comes is the machine's
    // business, and a busy one may hold the tester, the device or the line between them up:
    // what it cannot change is what the answers say, and that only their time may be judged.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        startSim({"--replay", recording});
        const CliRun replayed = cli({"--port", link, "--check", recording});
        EXPECT_EQ(replayed.out.count("\tpassed\n") + replayed.out.count("\tunsure: ") +
                      replayed.out.count("\tfailed: late: "),
                  2)
            << replayed.out.toStdString() << replayed.err.toStdString();
        EXPECT_TRUE(replayed.status == 0 || replayed.status == 6 || replayed.status == 7)
            << replayed.status << replayed.out.toStdString();
        if (run == 0) {
            EXPECT_TRUE(replayed.out.startsWith("FR11\t+021.47 [7]\t") &&
                        replayed.out.contains("\nCL02\tCL02 OK [7]\t"))
                << "in the order they were recorded: " << replayed.out.toStdString();
        }
    }
    startSim({"--reply", "FR11=+021.475"});
    const CliRun changed = cli({"--port", link, "--check", recording});
    EXPECT_EQ(changed.status, 6);
    EXPECT_TRUE(changed.out.contains("+021.475 [8]\tfailed: pattern not matched: +021.475 [8] "
                                     "parts from it at byte 8 (0x35)"))
        << changed.out.toStdString();
}

TEST_F(CheckRun, TheJUnitReportReadsBackInAJUnitReaderWithTheCountsAndTheFailures)
{
    if (!QFile::exists("/usr/bin/python3") ||
        QProcess::execute("/usr/bin/python3", {"-c", "import junitparser"}) != 0)
        GTEST_SKIP() << "python3-junitparser is not installed (scripts/setup.sh --tests)";
    startSim({"--replies", sheet, "--reply", "FR23=0.9979"});
    const QString report = runtime.filePath("report.xml");
    const CliRun run = cli({"--port", link, "--check", sheet, "-n", "2", "--junit", report});
    EXPECT_EQ(run.status, 6) << run.err.toStdString();
    QProcess reader;
    reader.start("/usr/bin/python3",
                 {"-c",
                  "import sys, junitparser\n"
                  "xml = junitparser.JUnitXml.fromfile(sys.argv[1])\n"
                  "for suite in xml:\n"
                  "    print('suite', suite.tests, suite.failures)\n"
                  "    for case in suite:\n"
                  "        print(case.name, ' | '.join(r.message for r in case.result))\n",
                  report});
    ASSERT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()),
              QString("suite 3 1\n"
                      "FR11 \n"
                      "FR23 exchange 2: pattern not matched: 0.9979 [6] ends before the pattern "
                      "does | exchange 5: pattern not matched: 0.9979 [6] ends before the pattern "
                      "does\n"
                      "CL02 \n"));
}

TEST_F(CheckRun, ADataSheetThatCannotBeReadSendsNothing)
{
    startSim();
    QFile broken(runtime.filePath("broken.sheet"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("FR11=1\nFR12=2 | within soon\n");
    broken.close();
    const CliRun run = cli({"--port", link, "--check", broken.fileName()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("line 2, column 17: within takes a time such as 20ms, not 'soon'"))
        << run.err.toStdString();
    EXPECT_TRUE(sim->telegrams().isEmpty());
    const CliRun stray = cli({"--port", link, "-b", "FR11", "--junit", "x.xml"});
    EXPECT_EQ(stray.status, 2);
    EXPECT_TRUE(stray.err.contains("--junit reports a --check")) << stray.err.toStdString();
}

} // namespace
