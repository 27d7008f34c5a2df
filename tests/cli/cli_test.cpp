/*
 * Runs protokoll-cli as a child process and judges it from outside, by its exit status, its two
 * output streams, the files it writes and the telegrams that the far end of the line heard.
 * CommandLine puts the simulated device at that end: startSim sets its answers and cli then runs
 * the tool to its end. CommandLineOnOwnLine runs the tool on a pseudo-terminal that never answers,
 * so silence and status 1 are its normal outcome and telegrams are counted by their bytes. Tests
 * of signals and of shell redirections start the process themselves instead of calling cli. The
 * ExitStatus and PlotProgram tests need no line at all.
 */
#include "cli/exchangelog.h"
#include "commandline/exitstatus.h"
#include "cli/readingplot.h"
#include "records/csvrecords.h"

#include "support/buttontable.h"
#include "support/lineleftovers.h"
#include "support/processes.h"
#include "support/pseudoterminal.h"
#include "support/qtprinters.h"
#include "support/spreadsheets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CliRun
{
    // -1 stands for a run that ended by a signal. It lies outside the 0 to 255 that a process can
    // exit with on Linux, so a crash can match none of the statuses the tests expect.
    int status = -1;
    QString out;
    QString err;
};

// Reads CSV as RFC 4180 has it: quoted fields may hold commas, quotes ("") and line breaks.
QList<QStringList> readCsv(const QString &text)
{
    // The message after a failed expectation is built only when the check fails, so error() is not
    // asked of a result that parsed.
    const auto records = csvRecords(text);
    EXPECT_TRUE(records) << records.error().toStdString();
    QList<QStringList> rows;
    // Text that does not parse gives no rows instead of a dereferenced empty result. The test has
    // failed by then, and a caller's own check of the row count stops it before it indexes into
    // the list.
    for (const CsvRecord &record : records ? *records : QList<CsvRecord>())
        rows << record.fields;
    return rows;
}

// protokoll-cli against the simulated device on a virtual port in a scratch runtime folder,
// with no display at all.
struct CommandLine : ::testing::Test
{
    // The order of these three members matters. The link's path comes from the scratch folder, so
    // the folder is made first; members are destroyed in reverse, so the simulator goes before the
    // folder that its link lies in.
    ScratchRuntime runtime;
    QString link = runtime.portPath();
    std::unique_ptr<SimProcess> sim;

    // A fatal failure in SetUp keeps googletest from running the test's body, so no test starts
    // without its scratch folder.
    void SetUp() override { ASSERT_TRUE(runtime.activate()); }

    void startSim(const QStringList &options = {})
    {
        sim.reset(); // the one before lets go of the link first
        sim = std::make_unique<SimProcess>(link, options);
        ASSERT_TRUE(sim->started());
    }

    // Runs the tool to its end and collects what it left. The environment comes by value, so a
    // test can hand in its own, as the port listing does with PROTOKOLL_ROOT, and the removals
    // below touch only this copy.
    CliRun cli(const QStringList &arguments,
               QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        // With these variables gone, a tool that needed a window system would fail in every test
        // that uses this helper, even on a developer's desktop where a display is there to be
        // found.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(cliBinary(), arguments);
        process.waitForFinished(60000);
        // exitCode means something only after a normal exit, so the way the process ended is asked
        // first. Both streams are read once the process is done and decoded as UTF-8.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
};

TEST_F(CommandLine, ExitStatusTellsTheWorstOutcomeOfTheRun)
{
    const struct
    {
        const char *meaning;
        QStringList simOptions; // no device at all when it holds "none"
        QStringList presses;
        int status;
        QString out;
    } rows[] = {
        {"answered", {}, {"Btn_11"}, 0, "+021.47 [7]\n"},
        {"silent", {"--silent"}, {"Btn_11"}, 1, "???\n"},
        {"an answer, then silence",
         {"--reply", "FR12="},
         {"Btn_11", "Btn_12"},
         1,
         "+021.47 [7]\n???\n"},
        {"the line fails", {"--hangup-after", "0"}, {"Btn_11"}, 3, "Problem\n"},
        {"no device to open", {"none"}, {"Btn_11"}, 4, "\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // The device of the row before has to go even when this row starts none. Otherwise the row
        // with no device would find the old link still there and get an answer in place of status
        // 4.
        sim.reset();
        if (row.simOptions != QStringList{"none"})
            startSim(row.simOptions);
        QStringList arguments{"--port", link};
        for (const QString &press : row.presses)
            arguments << "--press" << press;
        const CliRun run = cli(arguments);
        EXPECT_EQ(run.status, row.status) << run.err.toStdString();
        EXPECT_EQ(run.out, row.out);
        if (row.status == 4) {
            EXPECT_TRUE(
                run.err.startsWith("protokoll-cli: Unable to open com port (win error code: 2)\n"))
                << run.err.toStdString();
        }
    }
}

// Every row must end with status 2, an empty standard output and a pointer to --help. The port is
// put in front of each row's own arguments, so the row with -p COM1 names a second port under the
// other option name. The gap limit is tried one past its edge: 3600001 ms is refused here, while a
// later test runs with 3600000.
TEST_F(CommandLine, WrongOptionsAreRefusedBeforeAnythingIsSent)
{
    startSim();
    const struct
    {
        const char *meaning;
        QStringList arguments;
    } rows[] = {
        {"an unknown option", {"--press", "Btn_11", "--bogus"}},
        {"an unknown button", {"--press", "Btn_11", "--press", "Btn_18"}},
        {"a gap that is no number", {"--press", "Btn_11", "--gap", "soon"}},
        {"a negative gap", {"--press", "Btn_11", "--gap", "-5"}},
        {"a gap longer than an hour", {"--press", "Btn_11", "--gap", "3600001"}},
        {"an empty port", {"--press", "Btn_11", "--port", ""}},
        {"a log that cannot be written", {"--press", "Btn_11", "--log", link + ".d/none/x.csv"}},
        {"a stray argument", {"--press", "Btn_11", "FR11"}},
        {"nothing to do", {}},
        {"a caption both columns bear", {"--press", "Temperatur"}},
        {"a caption in a column it is not in", {"--press", "CL01/2"}},
        {"no rounds", {"--press", "Btn_11", "--count", "0"}},
        {"a period that is no number", {"--press", "Btn_11", "--every", "soon"}},
        {"a period of no time", {"--press", "Btn_11", "--every", "0"}},
        {"a log headed by another program's columns",
         {"--press", "Btn_11", "--log", runtime.filePath("theirs.csv")}},
        {"a plot of no known kind", {"--press", "Btn_11", "--plot", "out.pdf"}},
        {"two plots", {"--press", "Btn_11", "--plot", "a.svg", "--plot", "b.svg"}},
        {"two logs",
         {"--press", "Btn_11", "--log", runtime.filePath("x.csv"), "--log",
          runtime.filePath("y.csv")}},
        {"two ports under both names", {"--press", "Btn_11", "-p", "COM1"}},
        {"two gaps", {"--press", "Btn_11", "--gap", "10", "--gap", "20"}},
        {"a telegram with a bad escape", {"--send", "FR\\q"}},
        {"an empty telegram", {"--send", ""}},
        {"a telegram of 65 bytes", {"--send", QString(65, u'x')}},
        {"a plot in a folder that is not there",
         {"--press", "Btn_11", "--plot", link + ".d/none/x.png"}},
    };
    // A log that starts with another program's header must be refused and not appended to. The
    // file is written and closed before the first run, since one row points at it, and is read
    // back after the last one.
    const QByteArray theirHeader = "when,what,how much\r\n1,2,3\r\n";
    QFile theirs(runtime.filePath("theirs.csv"));
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write(theirHeader);
    theirs.close();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const CliRun run = cli(QStringList{"--port", link} << row.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_TRUE(run.err.startsWith("protokoll-cli: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("see --help")) << run.err.toStdString();
    }
    // One simulator serves the whole table, so a single look after the loop covers all its rows:
    // one telegram from any of the refused command lines would show in this list.
    EXPECT_EQ(sim->telegrams(), QStringList()) << "a refused command line sent something";
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), theirHeader) << "another program's log was appended to";
}

// The simulator is up although the command line does not name it. If the tool chose a port by
// itself and reached this one, the telegram would turn up in the last check.
TEST_F(CommandLine, PressesNeedANamedPortAndNothingIsSentWithoutOne)
{
    startSim();
    const CliRun run = cli({"--press", "Btn_11"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.startsWith("protokoll-cli: name the port with --port"))
        << run.err.toStdString();
    EXPECT_EQ(sim->telegrams(), QStringList());
}

TEST_F(CommandLine, ButtonsAreNamedByNameTelegramUniqueCaptionOrCaptionAndColumn)
{
    // Listing the buttons works without a device, so the simulator starts only afterwards. The
    // expected lines are built from the button table: name, caption, column and telegram, joined
    // by tabs, in the table's order.
    const CliRun table = cli({"--list-buttons"});
    EXPECT_EQ(table.status, 0);
    const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
    QStringList expected;
    for (const ButtonRow &row : kButtonTable) {
        expected << QStringList{row.buttonName(), QString::fromLatin1(row.caption),
                                QString::number(row.column), QString::fromLatin1(row.telegram())}
                        .join(u'\t');
    }
    EXPECT_EQ(lines, expected);

    startSim();
    // Four ways to name a button in one run. Temperatur/2 picks the caption in column 2 and gives
    // FR21, dichte/1 shows that captions match in any case and gives FR13, cl02 is a telegram in
    // lower case, and Integrator2/2 has a digit of its own before the slash and gives FR27.
    const CliRun run = cli({"--port", link, "-b", "Temperatur/2", "-b", "dichte/1", "-b", "cl02",
                            "-b", "Integrator2/2"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(sim->telegrams(), QStringList({"FR21", "FR13", "CL02", "FR27"}));

    // Druck stands in both columns, so the tool must not choose for the user. Its message has to
    // name both candidates, Btn_12 and Btn_22, so that the user can pick one.
    const CliRun ambiguous = cli({"--port", link, "-b", "Druck"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_TRUE(ambiguous.err.contains("Btn_12") && ambiguous.err.contains("Btn_22"))
        << ambiguous.err.toStdString();
    const CliRun unknown = cli({"--port", link, "-b", "Viskositaet"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains("no button is named 'Viskositaet'"))
        << unknown.err.toStdString();
    // Four is what the first run sent. The two refused runs went to the same simulator and must
    // have added nothing.
    EXPECT_EQ(sim->telegrams().size(), 4) << "a refused command line sent something";
}

// The period is measured by two clocks. The log's elapsed_s shows that no round began early by the
// tool's own count, and the simulator's time stamps show that the rounds really left at that pace
// and that delays did not pile up.
TEST_F(CommandLine, RoundsKeepAFixedPeriodByTheDevicesClock)
{
    startSim();
    const CliRun run =
        cli({"--port", link, "-b", "FR11", "--count", "10", "--every", "250", "--log", "-"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // Round k cannot start before k periods after the run's first press, by the run's clock.
    const QList<QStringList> records = readCsv(run.out);
    // Ten rounds of one press give ten rows below the header, so round k, counted from 0, is
    // records[k + 1]. Round 9 for example is records[10] and may not start before 2.250 s.
    ASSERT_EQ(records.size(), 11) << run.out.toStdString();
    for (int k = 1; k < 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(records[k + 1][2].toDouble(), k * 0.250);
    }
    // By the device's clock, on a grid the lateness does not add up: the tenth comes within a
    // busy machine's margin of 9 periods after the first, where rounds one after the other
    // would come 9 exchanges of some 105 ms later still.
    QList<QTime> heard;
    // The simulator's log holds more than the telegrams it received, so only lines with the arrow
    // for FR11 count. Their first word is the time of day in milliseconds.
    for (const QString &line : sim->log()) {
        if (line.contains("<- FR11"))
            heard << QTime::fromString(line.section(u' ', 0, 0), "HH:mm:ss.zzz");
    }
    // Nine periods are 2250 ms, so the tenth telegram has to come between 2150 and 2350 ms after
    // the first. If each round waited its 250 ms only after the exchange before it, nine times
    // about 355 ms would give some 3195 ms, far outside that window.
    ASSERT_EQ(heard.size(), 10);
    EXPECT_GT(heard[0].msecsTo(heard[9]), 9 * 250 - 100) << "the rounds came too soon";
    EXPECT_LT(heard[0].msecsTo(heard[9]), 9 * 250 + 100) << "the period drifted";
    std::printf("tenth round %d ms after the first (9 x 250 = 2250)\n", heard[0].msecsTo(heard[9]));

    const CliRun quiet = cli({"--port", link, "-b", "FR11", "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, QString()) << "-q prints nothing but errors";
}

// With --log - the rows take the place of the result lines on standard output. A stray result line
// would be parsed as a record of its own, so the count of four, a header and three presses, also
// proves that none was printed.
TEST_F(CommandLine, LogToStandardOutputReadsBackAsCsvInPlaceOfTheResultLines)
{
    startSim({"--reply", "FR12=-003.50", "--reply", "CL01=OK"});
    const CliRun run =
        cli({"--port", link, "--log", "-", "-b", "FR11", "-b", "FR12", "-b", "CL01"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QList<QStringList> records = readCsv(run.out);
    ASSERT_EQ(records.size(), 4) << run.out.toStdString();
    EXPECT_EQ(records[0][0], QString("time"));
    EXPECT_EQ(records[0][8], QString("value"));
    EXPECT_EQ(records[1][8], QString("21.47"));
    // The device's form -003.50 becomes -3.50: the padding zeros go, the sign and both decimals
    // stay. It must not be given the apostrophe that guards cells starting with a minus sign, or a
    // spreadsheet would read it as text.
    EXPECT_EQ(records[2][8], QString("-3.50")) << "a negative reading is a number, not a formula";
    EXPECT_EQ(records[3][8], QString());
    EXPECT_EQ(records[1][2], QString("0.000"));
    // elapsed_s counts from the first press of the run. The first exchange keeps listening for its
    // 100 ms, so the second press cannot start before 0.1 s.
    EXPECT_GE(records[2][2].toDouble(), 0.1) << "the second press came after the first's wait";
}

TEST_F(CommandLine, ASpreadsheetReadsTheLogsTimesAndReadingsAsNumbers)
{
    if (QStandardPaths::findExecutable("ssconvert").isEmpty())
        GTEST_SKIP() << "Gnumeric's ssconvert is not installed (scripts/setup.sh --tests)";
    startSim({"--reply", "FR12=-003.50"});
    const QString csv = runtime.filePath("readings.csv");
    ASSERT_EQ(cli({"--port", link, "-b", "FR11", "-b", "FR12", "--log", csv, "-q"}).status, 0);
    // ValueType 40 is a number in Gnumeric's file, 60 a text; a date and time is a number with
    // a date format.
    const auto cells = gnumericCells(csv, runtime.filePath("gnumeric"));
    // Cells are looked up by row and column counted from 0, as in the CSV itself: row 0 is the
    // header, and column 8 is the value just as in the parsed records of the other tests.
    const auto cell = [&cells](int row, int column) { return cells.value({row, column}); };
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, 0).first, QString("40")) << "the time is text";
        EXPECT_EQ(cell(row, 2).first, QString("40")) << "elapsed_s is text";
        EXPECT_EQ(cell(row, 8).first, QString("40")) << "the value is text";
        EXPECT_EQ(cell(row, 11).first, QString("40")) << "first_byte_ms is text";
        EXPECT_EQ(cell(row, 15).first, QString("40")) << "unix_time is text";
    }
    EXPECT_NEAR(cell(1, 8).second.toDouble(), 21.47, 1e-9);
    EXPECT_NEAR(cell(2, 8).second.toDouble(), -3.5, 1e-9);

    // LibreOffice takes the time for text (it reads only 2026-12-16T09:41:07 as a date and
    // time, which Gnumeric takes for text): unix_time is the instant both read as a number.
    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed; Gnumeric read the log";
    // The conversion gets a home folder and an office profile of its own in the scratch folder. It
    // then depends on no user settings, and an office already open on the user's profile does not
    // take the job over. The two minutes leave time for a first start, which has to build that
    // profile.
    QProcess office;
    office.setProcessEnvironment(scratchHome(runtime.filePath("home")));
    office.start("soffice",
                 {"-env:UserInstallation=file://" + runtime.filePath("office"), "--headless",
                  "--convert-to", "fods", "--outdir", runtime.filePath("converted"), csv});
    ASSERT_TRUE(office.waitForFinished(120000));
    QFile fods(runtime.filePath("converted/readings.fods"));
    ASSERT_TRUE(fods.open(QIODevice::ReadOnly)) << office.readAllStandardError().toStdString();
    // The cells of the first row after the header, in order; empty cells repeat.
    QXmlStreamReader reader(&fods);
    // One list per table row, holding the value type of each cell. A cell with nothing in it has
    // no type and adds an empty string, which keeps its place in the row.
    QList<QStringList> rows;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("table-row"))
            rows.append(QStringList());
        else if (reader.name() == QLatin1String("table-cell") && !rows.isEmpty()) {
            // The file writes equal neighbouring cells once, with a repeat count. The loop unfolds
            // them so that an index here is the CSV's column: were columns 13 and 14 folded into
            // one cell, unix_time would otherwise sit at 14 and not at 15. A cell without the
            // attribute reads as 0, which max turns into 1.
            const int repeated =
                std::max(1, reader.attributes().value("table:number-columns-repeated").toInt());
            for (int i = 0; i < repeated; ++i)
                rows.last() << reader.attributes().value("office:value-type").toString();
        }
    }
    // Three rows are the header and the two presses. The size is checked before rows 1 and 2 are
    // indexed, and each row's own size before column 15 is.
    ASSERT_GE(rows.size(), 3);
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        ASSERT_GE(rows[row].size(), 16);
        EXPECT_EQ(rows[row][2], QString("float")) << "elapsed_s";
        EXPECT_EQ(rows[row][8], QString("float")) << "value";
        EXPECT_EQ(rows[row][15], QString("float")) << "unix_time";
    }
}

// Three rounds are the fewest this test can use. It tells a series from the axes and marks by its
// having more than two points, so with two rounds a curve would look like a tick.
TEST_F(CommandLine, PlotDrawsOneLinePerTelegramWithAPointForEveryReading)
{
    startSim({"--reply", "FR21=+019.50"});
    const QString plot = runtime.filePath("readings.svg");
    const CliRun run = cli(
        {"--port", link, "-b", "Temperatur/1", "-b", "Temperatur/2", "-n", "3", "--plot", plot});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    QFile file(plot);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    QList<int> pointsPerLine;
    QStringList texts;
    while (!svg.atEnd()) {
        if (svg.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Axes, ticks, the legend's samples and the markers are lines of two points.
        const qsizetype points =
            svg.attributes().value("points").trimmed().split(u' ', Qt::SkipEmptyParts).size();
        // A polyline's points stand in one attribute as pairs separated by spaces, so the number
        // of parts is the number of points. An element without the attribute gives no parts and is
        // passed over.
        if (svg.name() == QLatin1String("polyline") && points > 2)
            pointsPerLine << int(points);
        else if (svg.name() == QLatin1String("text"))
            texts << svg.readElementText().trimmed();
    }
    ASSERT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    EXPECT_EQ(pointsPerLine, QList<int>({3, 3}));
    EXPECT_TRUE(texts.contains("Temperatur/1 FR11")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Temperatur/2 FR21"));
    EXPECT_TRUE(texts.contains("elapsed time (s)"));

    // A run in which nothing answered must still leave a picture. It ends with status 1 for the
    // silence, and the image is loaded to measure it: a missing or broken file would give a width
    // of 0.
    startSim({"--silent"});
    const QString png = runtime.filePath("silence.png");
    EXPECT_EQ(cli({"--port", link, "-b", "FR11", "-q", "--plot", png}).status, 1);
    EXPECT_EQ(QImage(png).width(), 800) << "no picture of the silence";
}

TEST_F(CommandLine, EveryButtonPrintsItsResultLineInOrderByNameOrTelegram)
{
    startSim();
    // Each button by a name of another kind in turn: its name, its telegram, lower case.
    QStringList arguments{"--port", link};
    QStringList shown, telegrams;
    // The kind of name changes with the index: i = 0 uses the button's name, i = 1 its telegram, i
    // = 2 its name in lower case, and i = 3 starts again. One run thus presses the whole table and
    // tries every kind of name on several buttons.
    for (size_t i = 0; i < kButtonTable.size(); ++i) {
        const ButtonRow &row = kButtonTable[i];
        const QString telegram = QString::fromLatin1(row.telegram());
        const QString names[] = {row.buttonName(), telegram, row.buttonName().toLower()};
        arguments << "-b" << names[i % 3];
        shown << row.simResult();
        telegrams << telegram;
    }
    const CliRun run = cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The output ends in a line feed, so splitting it leaves one empty string at the end. The
    // added empty entry matches that, and also shows that nothing follows the last result line.
    EXPECT_EQ(run.out.split(u'\n'), shown + QStringList{""});
    EXPECT_EQ(sim->telegrams(), telegrams);
}

TEST_F(CommandLine, ListPortsPrintsTheWindowsTableAndItsComNamesWork)
{
    startSim();
    // A made-up system: one UART, one FTDI USB adapter with its ids, serial number, driver and
    // latency timer, and the device's link in the runtime folder.
    QTemporaryDir root;
    // Builds a small copy of the parts of /sys and /dev that the listing reads. The folders come
    // first, since the files and links made below are placed in them.
    const QDir tree(root.path());
    for (const char *dir :
         {"sys/class/tty/ttyS0", "sys/class/tty/ttyUSB0", "dev", "devices/usb1/1-1/1-1:1.0/ttyUSB0",
          "devices/pnp0/00:01/00:01:0/00:01:0.0", "drivers/ftdi_sio",
          "bus/serial-base/drivers/port", "bus/serial-base/drivers/ctrl", "bus/pnp/drivers/serial"})
        ASSERT_TRUE(tree.mkpath(dir));
    const auto write = [&](const char *path, const QByteArray &content) {
        QFile file(tree.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write("sys/class/tty/ttyS0/type", "4\n");
    // The adapter's product name, ids and serial number belong to the USB device folder 1-1, while
    // the latency timer belongs to the tty folder two levels further down. The tool has to climb
    // from the tty to its parents to collect them all for one line.
    write("devices/usb1/1-1/product", "FT232R USB UART\n");
    write("devices/usb1/1-1/idVendor", "0403\n");
    write("devices/usb1/1-1/idProduct", "6001\n");
    write("devices/usb1/1-1/serial", "A50285BI\n");
    write("devices/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16\n");
    ASSERT_TRUE(QFile::link(tree.filePath("drivers/ftdi_sio"),
                            tree.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0/driver")));
    // Empty plain files stand in for the device nodes. That is enough here, because the listing
    // has only to find them and neither of these two ports is opened.
    write("dev/ttyS0", {});
    write("dev/ttyUSB0", {});
    // The serial core's port and controller stand between the UART's tty and its driver.
    for (const auto &[device, driver] :
         {std::pair{"devices/pnp0/00:01/00:01:0/00:01:0.0", "bus/serial-base/drivers/port"},
          std::pair{"devices/pnp0/00:01/00:01:0", "bus/serial-base/drivers/ctrl"},
          std::pair{"devices/pnp0/00:01", "bus/pnp/drivers/serial"}})
        ASSERT_TRUE(QFile::link(tree.filePath(driver), tree.filePath(device) + "/driver"));
    // As in the real /sys, the entry under class/tty is tied to the hardware by a link named
    // device. From the UART's link the first two driver links met on the way up are port and ctrl,
    // and only the third one names serial, which the listing must print.
    ASSERT_TRUE(QFile::link(tree.filePath("devices/pnp0/00:01/00:01:0/00:01:0.0"),
                            tree.filePath("sys/class/tty/ttyS0/device")));
    ASSERT_TRUE(QFile::link(tree.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"),
                            tree.filePath("sys/class/tty/ttyUSB0/device")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PROTOKOLL_ROOT", root.path());

    const CliRun run = cli({"--list-ports"}, env);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The link's own target is part of the expected description of the virtual port, so it is read
    // now, while the simulator holds it.
    const QString pts = QFileInfo(link).symLinkTarget();
    // Each line has eight fields separated by tabs, and an empty field keeps its tabs, so a script
    // can count columns. COM numbers follow the order of the lines: the UART is COM1, the USB
    // adapter COM2 and the simulator's link COM3.
    EXPECT_EQ(
        run.out.split(u'\n'),
        QStringList(
            {"COM1\t" + tree.filePath("dev/ttyS0") + "\tbuilt-in serial port\tUART\t\t\tserial\t",
             "COM2\t" + tree.filePath("dev/ttyUSB0") +
                 "\tFT232R USB UART\tUSB adapter\t0403:6001\tA50285BI\tftdi_sio\t16 ms",
             "COM3\t" + link + "\tvirtual port (" + pts + ")\tvirtual\t\t\t\t", ""}))
        << "the first four columns stay as they were; no header line when stdout is no terminal";

    // A COM name in any case, as Windows takes them; the plot names the device it stands for.
    const QString plot = runtime.filePath("com3.svg");
    // The press runs in the same made-up environment as the listing, because com3 has a meaning
    // only there. Without it the number would be worked out from the real machine's ports and
    // might name another device.
    const CliRun press = cli({"--port", "com3", "--press", "Btn_21", "--plot", plot}, env);
    EXPECT_EQ(press.status, 0) << press.err.toStdString();
    EXPECT_EQ(press.out, QString("+019.86 [7]\n"));
    QFile svg(plot);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString drawn = QString::fromUtf8(svg.readAll());
    EXPECT_TRUE(drawn.contains("protokoll-cli on COM3 (" + link + "), ")) << drawn.toStdString();
}

// The path does not exist and no simulator runs. The first of the three presses gives the full
// message, and the two after it are only counted, which is where the 2 in the second check comes
// from. A long run on a missing port therefore does not fill the error stream.
TEST_F(CommandLine, APortThatCannotBeOpenedIsSaidOnceForARunOfPresses)
{
    const CliRun run = cli({"--port", runtime.filePath("ttyGone"), "-b", "FR11", "-n", "3"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err.count("Unable to open com port (win error code: 2)"), 1)
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("could not be opened for 2 more presses"))
        << run.err.toStdString();
}

TEST_F(CommandLine, LogRowsReadBackWithACsvReaderForEveryOutcome)
{
    const QString logPath = runtime.filePath("exchanges.csv");
    // All four runs append to this one file. The rows checked below therefore also prove that a
    // later run adds to an existing log without writing a second header.
    const QStringList logTo = {"--port", link, "--log", logPath, "--press", "Btn_11"};
    startSim({"--reply", "FR11==1,\"2\"\\r\\n"}); // a comma, a quote, CR/LF, a leading '='
    EXPECT_EQ(cli(logTo).status, 0);
    startSim({"--silent"});
    EXPECT_EQ(cli(logTo).status, 1);
    startSim({"--hangup-after", "0"});
    EXPECT_EQ(cli(logTo).status, 3);
    sim.reset();
    EXPECT_EQ(cli(logTo).status, 4);

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QStringList> records = readCsv(QString::fromUtf8(file.readAll()));
    // Five records are the header and one row each for an answer, silence, Problem and an open
    // failure, in the order of the runs above. A failed exchange is recorded too; even the press
    // that never got a port has its row.
    ASSERT_EQ(records.size(), 5) << "one header, then one row per exchange";
    EXPECT_EQ(records[0], QStringList({"time", "utc_offset", "elapsed_s", "com", "device",
                                       "telegram", "outcome", "count", "value", "answer_hex",
                                       "answer_shown", "first_byte_ms", "last_byte_ms",
                                       "error_message", "error_detail", "unix_time"}));
    static const QRegularExpression localTime(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$");
    static const QRegularExpression offset("^UTC[+-]\\d\\d:\\d\\d$");
    for (const QStringList &row : records.mid(1)) {
        SCOPED_TRACE(row.join(u'|').toStdString());
        ASSERT_EQ(row.size(), 16);
        EXPECT_TRUE(localTime.match(row[0]).hasMatch());
        // The local time is turned back into an instant and compared with unix_time, both in
        // seconds. Both carry milliseconds, so a tolerance of half a millisecond lets rounding in
        // the floating-point number pass but not a difference of one whole millisecond.
        EXPECT_NEAR(
            row[15].toDouble(),
            double(QDateTime::fromString(row[0], "yyyy-MM-dd HH:mm:ss.zzz").toMSecsSinceEpoch()) /
                1000,
            0.0005)
            << "unix_time is not the local time's instant";
        EXPECT_TRUE(offset.match(row[1]).hasMatch());
        EXPECT_EQ(row[2], QString("0.000")) << "each run's first press is at 0";
        EXPECT_EQ(row[4], link);
        EXPECT_EQ(row[5], QString("FR11"));
        for (const QString &cell : row)
            EXPECT_FALSE(!cell.isEmpty() && QString("=+-@\t\r").contains(cell.front()))
                << "a cell a spreadsheet would take for a formula: " << cell.toStdString();
    }
    // In the simulator option the first equals sign ends the telegram's name, so the answer itself
    // is =1,"2" with CR and LF, which makes 8 bytes. The hex column keeps them exactly. The shown
    // column puts an apostrophe before the leading equals sign and draws CR and LF as visible
    // symbols.
    const QStringList &answer = records[1];
    EXPECT_EQ(answer[6], QString("answer"));
    EXPECT_EQ(answer[7], QString("8"));
    EXPECT_EQ(answer[8], QString("1")) << "the first number in '=1,\"2\"'";
    EXPECT_EQ(answer[9], QString("3D 31 2C 22 32 22 0D 0A"));
    EXPECT_EQ(answer[10], QString::fromUtf8("'=1,\"2\"\u240D\u240A [8]"));
    EXPECT_GT(answer[11].toDouble(), 0.0);
    EXPECT_GE(answer[12].toDouble(), answer[11].toDouble());

    // Columns 6 to 12 in one comparison: outcome, count, value, hex, shown, first byte and last
    // byte. With silence the count is 0 and both reply times stay empty, so that a missing answer
    // cannot be read as one that came after 0 ms.
    EXPECT_EQ(records[2].mid(6, 7), QStringList({"silence", "0", "", "", "???", "", ""}));
    EXPECT_EQ(records[3][6], QString("problem"));
    EXPECT_EQ(records[3][10], QString("Problem"));
    EXPECT_EQ(records[4][6], QString("open failure"));
    EXPECT_EQ(records[4][10], QString());
    EXPECT_EQ(records[4][13], QString("Unable to open com port (win error code: 2)"));
    EXPECT_TRUE(records[4][14].contains(link)) << records[4][14].toStdString();
}

TEST_F(CommandLine, ReplyTimesFallWithinTheSimulatorsSchedule)
{
    // The device answers 40 ms after it heard the telegram, in two halves 30 ms apart. A busy
    // machine may push the second half past the wait; neither half can come before its time.
    startSim({"--delay", "40", "--split", "--split-gap", "30"});
    const CliRun run = cli({"--port", link, "--press", "Btn_11", "--timing"});
    static const QRegularExpression line(
        "^(.*) \\[(\\d+)\\]\tfirst byte after ([0-9.]+) ms, last after ([0-9.]+) ms\n$");
    const auto match = line.match(run.out);
    ASSERT_TRUE(match.hasMatch()) << run.out.toStdString();
    const int count = match.captured(2).toInt();
    const double first = match.captured(3).toDouble();
    const double last = match.captured(4).toDouble();
    // The device counts whole milliseconds from when it heard the telegram, so each piece may
    // come up to 1 ms before its time, and never earlier.
    EXPECT_GE(first, 39.0);
    // The 7 bytes of +021.47 come as +02 and then 1.47, so only 3 or 7 bytes can have arrived when
    // the wait ends. Any other count would mean that the split or the cut fell elsewhere. With all
    // 7 the last byte is due at 40 + 30 ms, less the one millisecond of rounding, hence 69.
    ASSERT_TRUE(count == 3 || count == 7) << run.out.toStdString();
    if (count == 7) {
        EXPECT_EQ(match.captured(1), QString("+021.47"));
        EXPECT_GE(last, 69.0);
    } else {
        EXPECT_EQ(match.captured(1), QString("+02"));
    }
}

TEST_F(CommandLine, LongAnswerIsCutAsTheLineCutsItAndTheRestLandsInTheNextExchange)
{
    // 300 bytes take 312 ms at 9600 bit/s: more than the wait lets through.
    QString answer;
    // The answer counts upward, 000,001,002, and so on to 074, in 75 groups of four characters. No
    // group occurs twice, so a piece of the answer tells by itself which place it was cut from.
    for (int i = 0; i < 75; ++i)
        answer += QString::number(i).rightJustified(3, u'0') + u',';
    startSim({"--reply", "FR11=" + answer});
    const CliRun run = cli({"--port", link, "-b", "FR11", "-b", "FR11", "--timing"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    static const QRegularExpression shown(
        "^([0-9,]*) \\[(\\d+)\\]\tfirst byte after ([0-9.]+) ms, last after ([0-9.]+) ms$");
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    const auto first = shown.match(lines[0]);
    const auto second = shown.match(lines[1]);
    ASSERT_TRUE(first.hasMatch() && second.hasMatch()) << run.out.toStdString();

    const int cut = first.captured(2).toInt();
    // A byte takes 10 bits on the line with its start and stop bit, which is about 1.04 ms at 9600
    // bit/s. The figure is used only in the printed summary, where the telegram's own 4 bytes come
    // off the 100 ms and leave time for about 92 bytes.
    const double byteMs = 10 * 1000.0 / 9600;
    EXPECT_EQ(first.captured(1), answer.left(cut)) << "the first exchange shows the answer's start";
    EXPECT_LT(cut, answer.size()) << "the whole answer came within the wait";
    // When each byte may come is the device-side test's business: the tool's reply times count
    // from its drained write, which the device may have heard before the tool looked.
    // The second telegram's answer waits for the line; what the second exchange hears is the
    // rest of the first answer, less what came while no port was open.
    const QString rest = second.captured(1);
    ASSERT_FALSE(rest.isEmpty());
    // Eight characters in a row always hold one whole group of four, so they occur at one place in
    // the answer. The search starts at the cut because the second exchange may not repeat what the
    // first has shown. If nothing is found the result is -1, which the next check rejects.
    const qsizetype at = answer.indexOf(rest.left(8), cut);
    EXPECT_GE(at, cut) << rest.toStdString();
    EXPECT_EQ(rest, answer.mid(at, rest.size()));
    std::printf("cut after %d of %lld bytes (the line allows %.0f in 100 ms); next exchange: "
                "%lld more from byte %lld\n",
                cut, static_cast<long long>(answer.size()), (100 - 4 * byteMs) / byteMs,
                static_cast<long long>(rest.size()), static_cast<long long>(at));
}

TEST(ExitStatus, TheWorstOutcomeOfARunWinsWhateverTheOrder)
{
    using S = ExitStatus;
    const struct
    {
        const char *meaning;
        QList<S> outcomes;
        S worst;
    } rows[] = {
        {"all answered", {S::AllAnswered, S::AllAnswered}, S::AllAnswered},
        {"silence after an answer", {S::AllAnswered, S::Silence}, S::Silence},
        {"an answer after silence", {S::Silence, S::AllAnswered}, S::Silence},
        {"Problem beats silence", {S::Problem, S::Silence}, S::Problem},
        {"an open failure beats Problem", {S::OpenFailure, S::Problem}, S::OpenFailure},
        {"an open failure before Problem",
         {S::Problem, S::OpenFailure, S::Silence},
         S::OpenFailure},
        {"the log beats everything", {S::OpenFailure, S::LogFailure, S::Problem}, S::LogFailure},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // The fold starts from the mildest status, as a run does before its first press, so an
        // outcome can only raise it. Rows that hold the same outcomes in another order must give
        // the same result.
        S worst = S::AllAnswered;
        for (S outcome : row.outcomes)
            worst = worse(worst, outcome);
        EXPECT_EQ(int(worst), int(row.worst));
    }
}

// protokoll-cli on a pseudo-terminal of the test's own, whose device side hears everything
// and answers nothing: no simulated device stands by to heal what the program leaves behind.
struct CommandLineOnOwnLine : CommandLine
{
    // The test holds the device side itself. It can therefore see what a run leaves on the line,
    // such as exclusive mode, lock files or telegrams sent too late, which a simulator might clear
    // away.
    PseudoTerminal device;

    // Reads the telegrams the device has heard, until it has at least count of them.
    QByteArray hear(qsizetype count, QByteArray heard = {})
    {
        QElapsedTimer clock;
        clock.start();
        // Every telegram these tests wait for is 4 bytes long, so hear(2) waits for 8. After 20
        // seconds it gives up and returns what there is, so the caller has to check the size
        // before relying on it.
        while (heard.size() < 4 * count && clock.elapsed() < 20000)
            heard += device.receive(50, 10);
        return heard;
    }

    // A press on the line once more: it is not refused, and silence is what it hears.
    void expectTheNextPressRuns()
    {
        // Status 1 is the good result here, since a line still locked or in exclusive mode would
        // give 4. The device must then hear FR12 and nothing else, so a caller first has to read
        // off whatever the run before it sent.
        const CliRun next = cli({"--port", device.portPath(), "--press", "Btn_12"});
        EXPECT_EQ(next.status, 1) << next.err.toStdString();
        EXPECT_EQ(next.out, QString("???\n"));
        EXPECT_EQ(device.receive(), QByteArray("FR12"));
    }
};

TEST_F(CommandLineOnOwnLine, StopSignalEndsTheRunWithTheLineLetGoAndEveryTelegramOnRecord)
{
    const struct
    {
        const char *meaning;
        int signal;
        const char *gapMs;
    } rows[] = {
        {"Ctrl-C during the wait", SIGINT, "0"},
        {"SIGTERM during the wait", SIGTERM, "0"},
        {"SIGHUP during the pause between presses", SIGHUP, "300"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const QString logPath = runtime.filePath(QString("run-%1.csv").arg(row.signal));
        QStringList arguments{"--port", device.portPath(), "--log", logPath, "--gap", row.gapMs};
        for (int i = 0; i < 50; ++i)
            arguments << "-b"
                      << "FR11";
        QProcess process;
        process.start(cliBinary(), arguments);
        ASSERT_TRUE(process.waitForStarted());
        // Two telegrams show that the first exchange is over and the second has begun. A signal
        // sent now therefore meets a run in full swing.
        QByteArray heard = hear(2);
        ASSERT_GE(heard.size(), 8) << "the run never got going";
        // An exchange lasts 100 ms and the pause after it 300 ms, so 150 ms after the telegram was
        // heard the run is about 50 ms into the pause. In the rows without a gap the signal goes
        // out at once, while the tool waits for an answer.
        if (row.gapMs != QString("0"))
            QThread::msleep(150); // into the pause after the exchange
        ::kill(pid_t(process.processId()), row.signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "it died of the signal";
        // The status follows the shell's custom of 128 plus the signal's number: 130 for SIGINT,
        // 143 for SIGTERM and 129 for SIGHUP. The tool must return it by a normal exit, which
        // shows that it had the time to let go of the line and finish its log.
        EXPECT_EQ(process.exitCode(), 128 + row.signal);
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("stopped by"));
        // A telegram may have gone out just as the signal came. It is added here so that the
        // comparison with the log counts it, and so that the press at the end of the loop finds
        // nothing left over.
        heard += device.receive(200);

        EXPECT_FALSE(exclusiveModeOn(device.portFd())) << "the line was left in exclusive mode";
        EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QList<QStringList> records = readCsv(QString::fromUtf8(log.readAll()));
        EXPECT_EQ(records.size() - 1, heard.size() / 4) << "a telegram that went out has no row";
        EXPECT_LT(heard.size() / 4, 50) << "the run went on after the signal";
        expectTheNextPressRuns();
    }
}

TEST_F(CommandLine, KilledClientLeavesNoLineTheNextPressCannotHave)
{
    // SIGKILL cannot be caught: the virtual port is left in exclusive mode, with stale lock
    // files, and the simulated device must heal it as a real port's last close would.
    startSim({"--delay", "50"});
    // Lock files are named after the line itself and not after the link that leads to it. The
    // target is therefore looked up now, for the check at the end.
    const QString pts = QFileInfo(link).symLinkTarget();
    QProcess victim;
    victim.start(cliBinary(), {"--port", link, "-b", "FR11", "-b", "FR12", "-b", "FR13"});
    ASSERT_TRUE(victim.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Waits until the device has heard the first telegram, which proves that the client holds the
    // port. The answer comes only 50 ms later, so the kill falls within an exchange with two more
    // presses still to go.
    while (sim->telegrams().isEmpty() && clock.elapsed() < 10000)
        QThread::msleep(5);
    ASSERT_FALSE(sim->telegrams().isEmpty());
    ::kill(pid_t(victim.processId()), SIGKILL);
    victim.waitForFinished();

    CliRun next;
    clock.restart();
    // Status 4 means that the port was still refused, so the press is repeated for up to 5 seconds
    // while the device puts the line right. Any other status ends the loop at once and is judged
    // below, as is the last 4 if the time runs out.
    do {
        next = cli({"--port", link, "--press", "Btn_11"});
    } while (next.status == 4 && clock.elapsed() < 5000);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_EQ(next.out, QString("+021.47 [7]\n"));
    EXPECT_FALSE(next.err.contains("protokoll-sim")) << "the device named as the line's holder";
    EXPECT_EQ(lockFilesLeftFor(pts), QStringList());
    std::printf("healed after %lld ms\n", static_cast<long long>(clock.elapsed()));
}

TEST_F(CommandLineOnOwnLine, OnlySerialLinesAreOpenedAndNothingIsWrittenElsewhere)
{
    // The command line runs in a terminal of its own, as a session leader whose controlling
    // terminal that is: /dev/tty and the terminal's own path are both refused.
    PseudoTerminal terminal;
    QProcess inTerminal;
    // setsid makes the shell a session leader without a terminal, so opening the pseudo-terminal
    // as standard input makes that its controlling terminal. Inside the script $0 is the tool and
    // $1 the terminal's path. Both runs must fail, and because the outputs go to the same
    // terminal, the test reads messages and statuses from its other side.
    inTerminal.start("setsid", {"-w", "sh", "-c",
                                "exec 0<>\"$1\" 1>&0 2>&0; \"$0\" --port /dev/tty --press FR11; "
                                "echo \"status $?\"; \"$0\" --port \"$1\" --press FR11; "
                                "echo \"status $?\"",
                                cliBinary(), terminal.portPath()});
    ASSERT_TRUE(inTerminal.waitForFinished(20000));
    const QByteArray onScreen = terminal.receive(500);
    EXPECT_EQ(onScreen.count("status 4"), 2) << onScreen.toStdString();
    EXPECT_FALSE(onScreen.contains("FR11")) << "the telegram went onto the terminal";
    EXPECT_TRUE(onScreen.contains("/dev/tty is a terminal, not a serial line"))
        << onScreen.toStdString();
    EXPECT_TRUE(onScreen.contains("is the terminal this program runs in"))
        << onScreen.toStdString();

    const struct
    {
        const char *meaning;
        QString port;
        const char *why;
    } rows[] = {
        {"the pseudo-terminal multiplexer", "/dev/ptmx", "multiplexer"},
        {"a plain file", runtime.filePath("plain"), "not a character device"},
        {"a character device that is no terminal", "/dev/null", "no terminal line"},
    };
    // The plain file has to exist before its row runs, as a missing path would be refused for
    // another reason. It starts out empty, so its size afterwards shows whether anything was
    // written into it.
    QFile(runtime.filePath("plain")).open(QIODevice::WriteOnly);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const CliRun run = cli({"--port", row.port, "--press", "FR11"});
        EXPECT_EQ(run.status, 4) << run.err.toStdString();
        EXPECT_TRUE(
            run.err.startsWith("protokoll-cli: Unable to open com port (win error code: 2)\n"))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(row.why)) << run.err.toStdString();
    }
    EXPECT_EQ(QFileInfo(runtime.filePath("plain")).size(), 0);

    // A link whose name is no UTF-8 still reaches its line.
    QDir().mkpath(runtime.filePath("odd"));
    // The shell makes the file name because a QString could not carry it: the octal escapes give
    // the bytes E4 and FF, which are not valid UTF-8. The tool's status is saved before the link
    // is removed, since rm would otherwise set the script's status. A 1 means that the line was
    // opened and stayed silent.
    QProcess odd;
    odd.start("sh", {"-c",
                     "ln -s \"$2\" \"$(printf '%s/tty\\344\\377' \"$1\")\" && "
                     "\"$0\" --port \"$(printf '%s/tty\\344\\377' \"$1\")\" --press FR11; "
                     "status=$?; rm \"$1\"/*; exit $status",
                     cliBinary(), runtime.filePath("odd"), device.portPath()});
    ASSERT_TRUE(odd.waitForFinished(20000));
    EXPECT_EQ(odd.exitCode(), 1) << odd.readAllStandardError().toStdString();
    EXPECT_EQ(device.receive(), QByteArray("FR11"));
    QDir(runtime.filePath("odd")).removeRecursively();
}

TEST_F(CommandLineOnOwnLine, LogIsNeverWrittenThroughALinkNorIntoAnotherUsersFile)
{
    // The link and its target both belong to the user who runs the test, so the refusal depends on
    // the link alone. The target starts out empty and must still be empty afterwards.
    const QString target = runtime.filePath("precious");
    QFile(target).open(QIODevice::WriteOnly);
    const QString planted = runtime.filePath("planted.csv");
    ASSERT_TRUE(QFile::link(target, planted));
    CliRun run = cli({"--port", device.portPath(), "--log", planted, "--press", "FR11"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("symbolic link")) << run.err.toStdString();
    EXPECT_EQ(QFileInfo(target).size(), 0);
    EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";

    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to own a file of another user's";
    const QString theirs = runtime.filePath("theirs.csv");
    QFile(theirs).open(QIODevice::WriteOnly);
    // The file is given to another user id. Root could write to it all the same, so the refusal
    // has to come from the tool's own look at the owner and not from the file's permissions.
    ASSERT_EQ(::chown(theirs.toLocal8Bit().constData(), 65534, 65534), 0);
    run = cli({"--port", device.portPath(), "--log", theirs, "--press", "FR11"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("another user")) << run.err.toStdString();
    EXPECT_EQ(QFileInfo(theirs).size(), 0);
    EXPECT_EQ(device.receive(200), QByteArray());
}

TEST_F(CommandLineOnOwnLine, FullDiskStopsTheRunAndLeavesOnlyWholeRows)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to mount a tiny file system";
    const QString disk = runtime.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Takes the small file system away on every way out of the test, including a failed assertion
    // that returns early. Locals are destroyed in reverse order, so the files opened below are
    // closed before this runs; an open one would keep the file system busy. It also runs before
    // the fixture clears the scratch folder.
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount(path.constData()); }
    } unmount{disk.toLocal8Bit()};
    // The log of earlier runs fills the disk but for room for about two rows.
    const QString logPath = disk + "/exchanges.csv";
    qsizetype earlierRows = 0;
    {
        QFile earlier(logPath);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        const QByteArray row = "2026-12-16 09:41:07.250,UTC+01:00,0.000,COM2,/dev/ttyUSB0,FR11,"
                               "silence,0,,,???,,,,,1797500467.250\r\n";
        earlier.write(ExchangeLog::columns().join(u',').toUtf8() + "\r\n");
        // The file system holds 16 pages of 4096 bytes, 65536 in all. A row is 99 bytes long, so
        // the loop stops with between 251 and 349 bytes free. A few new rows then fit and the disk
        // fills up early in the 20 presses.
        for (qint64 size = earlier.size(); size + row.size() < 16 * 4096 - 250;
             size += row.size(), ++earlierRows)
            ASSERT_EQ(earlier.write(row), row.size());
        ASSERT_TRUE(earlier.flush());
    }
    QStringList arguments{"--port", device.portPath(), "--log", logPath};
    for (int i = 0; i < 20; ++i)
        arguments << "-b"
                  << "FR11";
    const CliRun run = cli(arguments);
    const QByteArray heard = device.receive(300);
    QFile log(logPath);
    // The log is read while the file system is still mounted. If it cannot be opened the content
    // is empty, and the checks below fail on that.
    const QByteArray content = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();

    EXPECT_EQ(run.status, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(logPath)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
    EXPECT_LT(heard.size(), 20 * 4) << "the run went on after the log failed";
    EXPECT_TRUE(content.endsWith("\r\n")) << "the log ends in half a row";
    const QList<QStringList> records = readCsv(QString::fromUtf8(content));
    ASSERT_GE(records.size(), 1);
    // Every telegram but the one whose row did not fit is on record.
    const qsizetype newRows = records.size() - 1 - earlierRows;
    // A telegram goes out first and its row is written after the exchange, so the press that meets
    // the full disk has been sent but not recorded. Three telegrams heard would mean two new rows.
    // The failed row must also leave no part of itself, which the CR LF at the end of the file
    // shows.
    EXPECT_EQ(newRows, heard.size() / 4 - 1);
    for (const QStringList &row : records.mid(1))
        EXPECT_EQ(row.size(), 16);
    std::printf("log after the full disk: %lld bytes, %lld new rows, %lld telegrams\n",
                static_cast<long long>(content.size()), static_cast<long long>(newRows),
                static_cast<long long>(heard.size() / 4));
}

TEST_F(CommandLineOnOwnLine, ClosedOutputLosesNoRecordAndEndsTheRun)
{
    const QString logPath = runtime.filePath("piped.csv");
    QProcess pipeline;
    // head -c 0 ends without reading, so the tool soon writes its result lines into a pipe that
    // has no reader. The shell reports the status of head and not the tool's, so this test looks
    // at the log and the line only.
    pipeline.start("sh", {"-c",
                          "\"$0\" --port \"$1\" --log \"$2\" -b FR11 -b FR12 -b FR13 -b FR14 "
                          "| head -c 0",
                          cliBinary(), device.portPath(), logPath});
    ASSERT_TRUE(pipeline.waitForFinished(20000));
    const QByteArray heard = device.receive(300);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QStringList> records = readCsv(QString::fromUtf8(log.readAll()));
    // At least one telegram must have gone out, or the comparison of rows and telegrams would hold
    // for a run that did nothing. The upper bound below is 16 because four presses of 4 bytes each
    // would be the whole run.
    ASSERT_GE(heard.size(), 4);
    EXPECT_EQ(records.size() - 1, heard.size() / 4) << "a telegram that went out has no row";
    EXPECT_LT(heard.size(), 16) << "the run went on with nobody reading";
    EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
}

TEST_F(CommandLineOnOwnLine, LockFilesCanBeReadByEveryoneWhateverTheUmask)
{
    if (::access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "this user may not write lock files in /var/lock";
    QProcess run;
    // A umask of 077 would turn a file made with mode 0644 into 0600, so the lock files get the
    // expected mode only if the tool sets it itself. With exec the shell is replaced by the tool,
    // so the process waited for later is the tool.
    run.start("sh", {"-c", "umask 077; exec \"$0\" --port \"$1\" -b FR11 --gap 0", cliBinary(),
                     device.portPath()});
    ASSERT_TRUE(run.waitForStarted());
    // Lock files exist only while the port is held. Once FR11 has been heard the tool is listening
    // for its 100 ms, and the files have to be looked at within that time.
    ASSERT_EQ(hear(1), QByteArray("FR11"));
    // Within the exchange's wait: Qt's lock file, and ours for the device's own name.
    const QString number = QFileInfo(device.portPath()).fileName();
    for (const QString &name : {"pts_" + number, number}) {
        SCOPED_TRACE(name.toStdString());
        struct stat st
        {};
        ASSERT_EQ(::stat(("/var/lock/LCK.." + name).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode_t(0644));
    }
    ASSERT_TRUE(run.waitForFinished(10000));
    EXPECT_EQ(run.exitCode(), 1);
}

TEST_F(CommandLine, GapPausesBetweenPressesAndBetweenRoundsByTheDevicesClock)
{
    const struct
    {
        const char *meaning;
        QStringList presses;
    } rows[] = {
        {"within a round", {"-b", "FR11", "-b", "FR12"}},
        {"between rounds without --every", {"-b", "FR11", "--count", "2"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        startSim();
        // In the second row one button is pressed in two rounds without --every, so there is no
        // grid and the gap alone has to separate the rounds.
        const CliRun run = cli(QStringList{"--port", link, "--gap", "300"} << row.presses);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // "09:41:07.250 <- FR11": the device notes when it heard each telegram.
        QList<QTime> heard;
        for (const QString &line : sim->log()) {
            if (line.contains("<- FR1"))
                heard << QTime::fromString(line.section(u' ', 0, 0), "HH:mm:ss.zzz");
        }
        // The count is checked before the two times are used. Telegram to telegram takes at least
        // the 100 ms of the wait and the 300 ms of the gap; the bound is 398 because both time
        // stamps are cut to whole milliseconds.
        ASSERT_EQ(heard.size(), 2);
        // The first exchange's 100 ms wait, then the gap, at the least.
        EXPECT_GE(heard[0].msecsTo(heard[1]), 100 + 300 - 2);
    }
}

// The first line of text in a CLI's stderr that starts with what.
QString lineStartingWith(const QString &text, const QString &what)
{
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(what))
            return line;
    }
    return {};
}

TEST_F(CommandLineOnOwnLine, ClosedStandardDescriptorsTakeNoFileOfTheRun)
{
    // All three closed, and standard output alone, which the next file opened would take.
    for (const char *closing : {"<&- >&- 2>&-", ">&-"}) {
        SCOPED_TRACE(closing);
        const QString logPath = runtime.filePath("closed.csv");
        // The log of the first pass has to go, since the tool appends to an existing one. With it
        // left in place the second pass would find five records and not the header and two rows
        // that are expected.
        QFile::remove(logPath);
        QProcess closed;
        closed.start("sh",
                     {"-c", QString("\"$0\" -p \"$1\" -b FR11 -b FR12 --log \"$2\" ") + closing,
                      cliBinary(), device.portPath(), logPath});
        ASSERT_TRUE(closed.waitForFinished(20000));
        EXPECT_EQ(closed.exitCode(), 1) << "silence is what the line answers";
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray content = log.readAll();
        // A result line ends in a bare line feed, a row in CR LF.
        EXPECT_FALSE(content.contains("???\n")) << "the result lines went into the log";
        const QList<QStringList> records = readCsv(QString::fromUtf8(content));
        // Each press has its whole row although the result lines had nowhere to go. The missing
        // output does not change the status either, which stays at 1 for the silence.
        ASSERT_EQ(records.size(), 3) << content.toStdString();
        for (const QStringList &record : records)
            EXPECT_EQ(record.size(), 16);
        EXPECT_EQ(device.receive(200), QByteArray("FR11FR12"));
    }

    // The log to standard output with standard output closed: nowhere to go.
    QProcess toClosed;
    // Here standard output is the log itself, so having it closed is a failure of the log with
    // status 5, and it must be noticed before the first telegram. The runs above went on without
    // standard output because their log was a file.
    toClosed.start(
        "sh", {"-c", "exec \"$0\" -p \"$1\" -b FR11 --log - >&-", cliBinary(), device.portPath()});
    ASSERT_TRUE(toClosed.waitForFinished(20000));
    EXPECT_EQ(toClosed.exitCode(), 5);
    EXPECT_TRUE(QString::fromUtf8(toClosed.readAllStandardError()).contains("it is closed"));
    EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";
}

TEST_F(CommandLineOnOwnLine, LogIsOnlyARegularFileReachedThroughNoOtherUsersLink)
{
    ::mkfifo(runtime.filePath("fifo").toLocal8Bit().constData(), 0600);
    // The folder and the link to it belong to the same user as the run. The last row of the table
    // uses them to show that such a link on the way to the log is allowed, while the first three
    // targets are refused for what they are.
    QDir().mkpath(runtime.filePath("mine"));
    ASSERT_TRUE(QFile::link(runtime.filePath("mine"), runtime.filePath("minelink")));
    const struct
    {
        const char *meaning;
        QString log;
        int status;
        const char *says;
    } rows[] = {
        {"a FIFO, that would swallow the rows", runtime.filePath("fifo"), 2, "not a regular file"},
        {"a device", "/dev/null", 2, "not a regular file"},
        {"a folder", runtime.filePath("mine"), 2, "Is a directory"},
        {"a link of one's own on the way", runtime.filePath("minelink/run.csv"), 1, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const CliRun run = cli({"--port", device.portPath(), "--log", row.log, "-b", "FR11"});
        EXPECT_EQ(run.status, row.status) << run.err.toStdString();
        // The row that succeeds has an empty text here, and every string contains the empty
        // string, so this line checks a message only in the rows that are refused.
        EXPECT_TRUE(run.err.contains(row.says)) << run.err.toStdString();
        EXPECT_EQ(device.receive(200), row.status == 2 ? QByteArray() : QByteArray("FR11"));
    }
    // The row that was let through the link must have put its log into the real folder: a header
    // and one exchange make two records. A file that is not there is read as empty text and fails
    // the count.
    EXPECT_EQ(readCsv(QString::fromUtf8([&] {
                  QFile f(runtime.filePath("mine/run.csv"));
                  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
              }()))
                  .size(),
              2);

    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to plant a link of another user's";
    // A shared folder (1777) where another user planted a link to a folder of root's.
    const QString shared = runtime.filePath("shared");
    const QString roots = runtime.filePath("roots");
    QDir().mkpath(shared);
    QDir().mkpath(roots);
    ::chmod(shared.toLocal8Bit().constData(), 01777);
    const QString planted = shared + "/dirlink";
    ASSERT_TRUE(QFile::link(roots, planted));
    // lchown changes the owner of the link itself, where chown would follow it and give away the
    // folder behind it. The folder stays root's, so the link's owner is all that differs from the
    // case that was allowed above.
    ASSERT_EQ(::lchown(planted.toLocal8Bit().constData(), 65534, 65534), 0);
    const CliRun run =
        cli({"--port", device.portPath(), "--log", planted + "/evil.csv", "-b", "FR11"});
    EXPECT_EQ(run.status, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("symbolic link of another user's")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(roots + "/evil.csv")) << "the log was made through the link";
    EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";
}

TEST_F(CommandLineOnOwnLine, SignalsAreTakenAsTheShellHandsThemOverAndTheFirstOneDecides)
{
    const struct
    {
        const char *meaning;
        const char *shell; // runs the CLI as "$@"
        int ignored;       // sent first, and the run goes on
        int stop;
    } rows[] = {
        {"under nohup, a hangup is ignored", "trap '' HUP; exec \"$@\"", SIGHUP, SIGINT},
        {"an interrupt the shell ignores", "trap '' INT; exec \"$@\"", SIGINT, SIGTERM},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // The shell ignores one signal with trap and then becomes the tool through exec, which
        // hands the ignored state on. The second sh in the arguments fills $0, so "$@" begins with
        // the tool's path. The tool must leave such a signal ignored and not put its own handler
        // in place.
        QProcess process;
        process.start("sh", {"-c", row.shell, "sh", cliBinary(), "-p", device.portPath(), "-b",
                             "FR11", "--count", "1000", "--every", "150", "-q"});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_EQ(hear(1).size(), 4);
        ::kill(pid_t(process.processId()), row.ignored);
        // Two more telegrams after the signal show that the run went on. At a period of 150 ms one
        // alone might already have been on its way when the signal was sent.
        EXPECT_EQ(hear(2).size(), 8) << "the run ended on a signal its shell ignored";
        ::kill(pid_t(process.processId()), row.stop);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + row.stop);
        // Reads off what the run sent between the last count and its end. The next row waits for
        // exactly 4 bytes and would otherwise count these as its own.
        device.receive(300);
    }

    // Two stop signals at once: the one that came first wins, whatever their numbers.
    QProcess process;
    process.start(cliBinary(), {"-p", device.portPath(), "-b", "FR11", "--count", "1000", "--every",
                                "150", "-q"});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_EQ(hear(1).size(), 4);
    // SIGSTOP freezes the process so that both stop signals are waiting before it can act on
    // either, and SIGCONT then lets it see them together. SIGHUP was sent first, so the status
    // must be 128 + 1 = 129 and the message must name SIGHUP.
    const pid_t pid = pid_t(process.processId());
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 128 + SIGHUP);
    EXPECT_TRUE(process.readAllStandardError().contains("stopped by SIGHUP"));
    device.receive(300);
}

// Whether the process catches signal, from the mask /proc shows.
bool catches(qint64 pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    // A process that has already gone has no such file and counts as not catching the signal. The
    // caller's loop therefore also has to watch whether the process still runs.
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The SigCgt line is a hexadecimal mask in which signal n has bit n - 1. For SIGTERM,
        // number 15, the mask is shifted right by 14, so a mask of 4000 gives 1.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

TEST_F(CommandLineOnOwnLine, SignalAtStartUpEndsTheRunWithItsStatusNotByDefaultAction)
{
    QProcess process;
    process.start(cliBinary(),
                  {"-p", device.portPath(), "-b", "FR11", "--log", runtime.filePath("early.csv")});
    ASSERT_TRUE(process.waitForStarted());
    // Polls every 0.1 ms until the tool has its handler for SIGTERM in place, so that the signal
    // arrives at the earliest moment the tool can catch it. That is normally before the port is in
    // use, and even then the run must end with 143 and leave no lock file. The loop also ends if
    // the process does.
    while (process.state() == QProcess::Running && !catches(process.processId(), SIGTERM))
        QThread::usleep(100);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    std::printf("exit %lld ms after a SIGTERM at start-up\n",
                static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "it died of the signal";
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
    device.receive(300);
}

TEST_F(CommandLineOnOwnLine, StopDuringTheExchangeEndsALongGapAndSendsNothingMore)
{
    // An hour's gap, the longest there is: a run that waited it out would never end here.
    QProcess process;
    process.start(cliBinary(),
                  {"-p", device.portPath(), "-b", "FR11", "-b", "FR12", "--gap", "3600000"});
    ASSERT_TRUE(process.waitForStarted());
    // FR11 has just been heard, so the signal comes during the first exchange and before the gap
    // has begun. The tool has to remember it and skip the pause, not only wake from a pause it is
    // already in.
    ASSERT_EQ(hear(1), QByteArray("FR11"));
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(20000)) << "the gap was waited out";
    EXPECT_EQ(process.exitCode(), 128 + SIGINT);
    EXPECT_EQ(device.receive(300), QByteArray()) << "a telegram went out after Ctrl-C";
}

TEST_F(CommandLineOnOwnLine, LateRoundsAreCountedOverTheRoundsThatRan)
{
    // Each exchange takes its 100 ms wait: on a grid of 1 ms every round after the first is
    // late.
    CliRun run = cli({"-p", device.portPath(), "-b", "FR11", "--count", "3", "--every", "1"});
    // Late rounds are reported on the error stream but do not change the status, which is 1 for
    // the silence alone.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lineStartingWith(run.err, "protokoll-cli: 2 of 3 rounds started late"),
              QString("protokoll-cli: 2 of 3 rounds started late: the round before took longer "
                      "than --every 1"));
    device.receive(300);

    QProcess stopped;
    stopped.start(cliBinary(),
                  {"-p", device.portPath(), "-b", "FR11", "--count", "40", "--every", "1", "-q"});
    ASSERT_TRUE(stopped.waitForStarted());
    // Three telegrams heard mean that three of the 40 rounds have started. The figures in the
    // message below must therefore lie between 3 and 39.
    ASSERT_EQ(hear(3).size(), 12);
    ::kill(pid_t(stopped.processId()), SIGINT);
    ASSERT_TRUE(stopped.waitForFinished(10000));
    const QString err = QString::fromUtf8(stopped.readAllStandardError());
    // The two numbers are taken from the message because how many rounds ran depends on when the
    // signal arrived. What does not depend on it is their difference: with four rounds started it
    // must read 3 of 4, as the first round has no round before it to be late for.
    const auto match = QRegularExpression("(\\d+) of (\\d+) rounds started late").match(err);
    ASSERT_TRUE(match.hasMatch()) << err.toStdString();
    // Every round but the first was late, and only rounds that ran are counted.
    EXPECT_EQ(match.captured(2).toInt() - match.captured(1).toInt(), 1) << err.toStdString();
    EXPECT_GE(match.captured(2).toInt(), 3);
    EXPECT_LT(match.captured(2).toInt(), 40) << err.toStdString();
    device.receive(300);
}

TEST_F(CommandLineOnOwnLine, ClosedPipeEndsTheRunWith141WhicheverOutputItFeeds)
{
    for (const char *output : {"", "--log -"}) {
        SCOPED_TRACE(*output ? output : "the result lines");
        QProcess pipeline;
        // bash is needed for PIPESTATUS, which keeps the status of each part of a pipe; the script
        // passes on that of the tool and not that of head. 141 is 128 + 13, the status a shell
        // gives for a program ended by SIGPIPE.
        pipeline.start("bash", {"-c",
                                QString("\"$0\" -p \"$1\" %1 -b FR11 -b FR12 -b FR13 -b FR14 | "
                                        "head -c 0; exit ${PIPESTATUS[0]}")
                                    .arg(output),
                                cliBinary(), device.portPath()});
        ASSERT_TRUE(pipeline.waitForFinished(20000));
        EXPECT_EQ(pipeline.exitCode(), 141) << pipeline.readAllStandardError().toStdString();
        EXPECT_LT(device.receive(300).size(), 16) << "the run went on with nobody reading";
    }
}

TEST_F(CommandLine, OnlyAQuantityRequestsAnswerIsAReading)
{
    // The command's reply holds a number on purpose. With a reply of plain words the value column
    // would be empty anyway, and the test could not show that commands are left out because of
    // their kind.
    startSim({"--reply", "CL01=CL01 OK 1"});
    const CliRun run = cli({"--port", link, "-b", "CL01", "-b", "FR11", "--log", "-"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QList<QStringList> records = readCsv(run.out);
    ASSERT_EQ(records.size(), 3);
    const qsizetype value = records[0].indexOf("value");
    ASSERT_GE(value, 0);
    EXPECT_EQ(records[1][value], QString()) << "a command's reply logged as a reading";
    EXPECT_EQ(records[2][value], QString("21.47"));
}

TEST(PlotProgram, MarksEveryOutcomeAsWhatItIsWithEachKindOnceInTheLegend)
{
    // Each series in a panel of its own; an open failure is no Problem.
    const QList<Reading> readings = {
        {"Temperatur/1 FR11", 0.0, Outcome::Answer, 21.47},
        {"Druck/1 FR12", 0.1, Outcome::Answer, 1013.2},
        {"CL01/1 CL01", 0.2, Outcome::Answer, std::nullopt},
        {"Temperatur/1 FR11", 1.0, Outcome::Answer, 21.52},
        {"Druck/1 FR12", 1.1, Outcome::Silence, std::nullopt},
        {"Druck/1 FR12", 2.1, Outcome::Answer, 1013.4},
        {"CL01/1 CL01", 2.2, Outcome::OpenFailure, std::nullopt},
        {"CL01/1 CL01", 3.2, Outcome::OpenFailure, std::nullopt},
    };
    QTemporaryDir scratch;
    const QString svgPath = scratch.filePath("run.svg");
    QProcess plot;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR"); // where Qt would say that it is not set
    plot.setProcessEnvironment(env);
    // Nor may it leave Qt's stand-in for the runtime folder behind.
    const passwd *user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const QString standIn =
        QDir::temp().filePath("runtime-" + QString::fromLocal8Bit(user->pw_name));
    // Notes whether the folder was already there, made perhaps by some other Qt program. If it
    // was, its presence afterwards says nothing, and the check further down is left out.
    const bool standInWasThere = QFileInfo::exists(standIn);
    // The plot program lies in the same folder as the command line tool. It takes the picture's
    // path as its argument and the readings as text on standard input, so the test can feed it
    // outcomes that would be hard to produce together on a line.
    plot.start(QFileInfo(cliBinary()).dir().filePath("protokoll-plot"), {svgPath});
    ASSERT_TRUE(plot.waitForStarted());
    plot.write(readingsAsText(readings, "protokoll-cli on COM2 (/dev/ttyV0), 2026-12-16 09:41"));
    // Closing the input marks the end of the readings. Until then the program cannot know that no
    // more will come, and the wait below would run out.
    plot.closeWriteChannel();
    ASSERT_TRUE(plot.waitForFinished(30000));
    EXPECT_EQ(plot.exitCode(), 0);
    EXPECT_EQ(plot.readAllStandardError(), QByteArray()) << "a line from Qt on stderr";
    if (!standInWasThere) {
        EXPECT_FALSE(QFileInfo::exists(standIn)) << standIn.toStdString() << " was left";
    }

    QFile file(svgPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    QStringList texts;
    QStringList strokes; // of each group that holds a line of two points: marks, legend samples
    QString stroke;
    while (!svg.atEnd()) {
        if (svg.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The colour is set on a group and the lines inside it take it over, so the last group's
        // stroke is remembered for the lines that follow. A line of exactly two points is a mark
        // or a legend sample; a longer one is a series and is not counted.
        if (svg.name() == QLatin1String("g"))
            stroke = svg.attributes().value("stroke").toString();
        else if (svg.name() == QLatin1String("text"))
            texts << svg.readElementText().trimmed();
        else if (svg.name() == QLatin1String("polyline") &&
                 svg.attributes().value("points").trimmed().split(u' ').size() == 2)
            strokes << stroke;
    }
    ASSERT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    // Two of the readings are open failures, yet their legend entry must appear once, just like
    // those of the outcomes that happened a single time.
    for (const char *entry :
         {"answer without a number", "??? silence", "open failure: the port could not be opened"})
        EXPECT_EQ(texts.count(entry), 1) << entry;
    EXPECT_FALSE(texts.join(' ').contains("Problem")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("protokoll-cli on COM2 (/dev/ttyV0), 2026-12-16 09:41"));
    for (const char *series : {"Temperatur/1 FR11", "Druck/1 FR12", "CL01/1 CL01"})
        EXPECT_EQ(texts.count(series), 1) << series << ": a panel each";
    // Each mark once where it happened and once in the legend, in a colour of its own.
    EXPECT_EQ(strokes.count("#ff7f0e"), 2 + 1) << strokes.join(' ').toStdString();
    // The readings hold one silence and one answer without a number, so each of these two colours
    // is found twice, with its mark and its legend sample. The two open failures give three lines
    // in the colour checked above.
    EXPECT_EQ(strokes.count("#7f7f7f"), 1 + 1);
    EXPECT_EQ(strokes.count("#444444"), 1 + 1);
}

TEST_F(CommandLineOnOwnLine, PlotWithoutItsHelperIsRefusedBeforeAnythingIsSent)
{
    if (QFileInfo::exists(INSTALLED_PLOTTER))
        GTEST_SKIP() << "an installed " << INSTALLED_PLOTTER << " stands in for the missing one";
    // protokoll-cli alone, without protokoll-plot beside it.
    const QString lonely = runtime.filePath("lonely/protokoll-cli");
    QDir().mkpath(runtime.filePath("lonely"));
    // The tool is copied into an empty folder, since it looks for its helper beside itself. The
    // missing helper must be noticed at the start: the run ends with 2, as a wrong option does,
    // and not after the presses with no picture to show for them.
    ASSERT_TRUE(QFile::copy(cliBinary(), lonely));
    QProcess run;
    run.start(lonely, {"-p", device.portPath(), "-b", "FR11", "--plot", runtime.filePath("x.png")});
    ASSERT_TRUE(run.waitForFinished(20000));
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_TRUE(run.readAllStandardError().contains("its helper")) << "no word of the helper";
    EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";
}

TEST_F(CommandLineOnOwnLine, SendTakesTheArgumentsOwnBytesWithTheEscapesOnTop)
{
    // The shell hands over bytes that are no UTF-8 as they are: printf makes the lone FF.
    QProcess run;
    // The second telegram joins a raw byte to an escape: printf makes FF, and the shell leaves
    // \x41 as it is for the tool to turn into the letter A. The first telegram is two bytes of
    // UTF-8 that must go out unchanged and not be converted to another encoding.
    run.start("/bin/sh", {"-c",
                          "exec \"$0\" --port \"$1\" --send \"$2\" --send \"$(printf "
                          "'\\377')\\x41\"",
                          cliBinary(), device.portPath(), QString::fromUtf8("\xc3\xa9")});
    ASSERT_TRUE(run.waitForFinished(20000));
    EXPECT_EQ(run.exitCode(), 1) << run.readAllStandardError().toStdString();
    // The literal is split because a C++ hex escape takes every hex digit that follows it, and A
    // is one. Written together, \xffA would be read as a single number too large for a byte.
    EXPECT_EQ(device.receive(), QByteArray("\xc3\xa9\xff"
                                           "A"));
}

TEST_F(CommandLineOnOwnLine, SendWritesAnyTelegramByteForByteInOrderWithThePresses)
{
    const QString logPath = runtime.filePath("sent.csv");
    // Telegrams given by --send and a button given by -b are mixed, and they must go out in the
    // order of the command line, not grouped by option.
    const CliRun run = cli({"--port", device.portPath(), "--send", "FR18", "-b", "FR11", "--send",
                            "FR11\\r", "--send", "=\\x00", "--log", logPath});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(run.out, QString("???\n???\n???\n???\n"));
    // The length is given because the last byte is a zero, at which a plain string would end. The
    // 15 bytes are 4 for FR18, 4 for FR11, 5 for FR11 with its CR, and 2 for the equals sign and
    // the zero.
    EXPECT_EQ(device.receive(), QByteArray("FR18FR11FR11\r=\0", 15));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QStringList> records = readCsv(QString::fromUtf8(log.readAll()));
    ASSERT_EQ(records.size(), 5);
    // The column is found by its heading. Its cells hold the escaped form, so the CR and the zero
    // byte stay readable on one line, and the telegram that starts with an equals sign gets an
    // apostrophe in front.
    const qsizetype telegram = records[0].indexOf("telegram");
    QStringList telegrams;
    for (const QStringList &row : records.mid(1))
        telegrams << row[telegram];
    // As sent, escaped, and kept from starting a formula.
    EXPECT_EQ(telegrams, QStringList({"FR18", "FR11", "FR11\\r", "'=\\x00"}));
}

} // namespace
