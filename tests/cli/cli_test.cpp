#include "processes.h"
#include "qtprinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

struct CliRun
{
    int status = -1;
    QString out;
    QString err;
};

// Reads CSV as RFC 4180 has it: quoted fields may hold commas, quotes ("") and line breaks.
QList<QStringList> readCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !record.isEmpty())
        records << (record << field);
    return records;
}

// protokoll-cli against the simulated device on a virtual port in a scratch runtime folder,
// with no display at all.
struct CommandLine : ::testing::Test
{
    ScratchRuntime runtime;
    QString link = runtime.portPath();
    std::unique_ptr<SimProcess> sim;

    void SetUp() override { ASSERT_TRUE(runtime.activate()); }

    void startSim(const QStringList &options = {})
    {
        sim.reset(); // the one before lets go of the link first
        sim = std::make_unique<SimProcess>(link, options);
        ASSERT_TRUE(sim->started());
    }

    CliRun cli(const QStringList &arguments,
               QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(cliBinary(), arguments);
        process.waitForFinished(60000);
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
            EXPECT_TRUE(run.err.startsWith("Unable to open com port (win error code: 2)\n"))
                << run.err.toStdString();
        }
    }
}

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
        {"a log that cannot be written", {"--press", "Btn_11", "--log", link + ".d/none/x.csv"}},
        {"a stray argument", {"--press", "Btn_11", "FR11"}},
        {"nothing to do", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const CliRun run = cli(QStringList{"--port", link} << row.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_TRUE(run.err.startsWith("protokoll-cli: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("see --help")) << run.err.toStdString();
    }
    EXPECT_EQ(sim->telegrams(), QStringList()) << "a refused command line sent something";
}

TEST_F(CommandLine, EveryButtonPrintsItsResultLineInOrderByNameOrTelegram)
{
    startSim();
    const QStringList presses = {"Btn_11", "FR12",   "Btn_13", "btn_14",   "Btn_15",  "Btn_16",
                                 "Btn_17", "Btn_21", "Btn_22", "fr23",     "Btn_24",  "Btn_25",
                                 "Btn_26", "FR27",   "CL01",   "Btn_CL02", "Btn_CL03"};
    QStringList arguments{"--port", link};
    for (const QString &press : presses)
        arguments << "-b" << press;
    const CliRun run = cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(
        run.out.split(u'\n'),
        QStringList({"+021.47 [7]", "1013.25 [7]", "0.99823 [7]", "0012.50 [7]", "0007.25 [7]",
                     "0001234.5 [9]", "0000987.6 [9]", "+019.86 [7]", "1008.70 [7]", "0.99791 [7]",
                     "0011.95 [7]", "0006.80 [7]", "0002468.0 [9]", "0001357.9 [9]", "CL01 OK [7]",
                     "CL02 OK [7]", "CL03 OK [7]", ""}));
    EXPECT_EQ(sim->telegrams(),
              QStringList({"FR11", "FR12", "FR13", "FR14", "FR15", "FR16", "FR17", "FR21", "FR22",
                           "FR23", "FR24", "FR25", "FR26", "FR27", "CL01", "CL02", "CL03"}));
}

TEST_F(CommandLine, ListPortsPrintsTheWindowsTableAndItsComNamesWork)
{
    startSim();
    // A made-up system: one UART, one USB adapter, and the device's link in the runtime folder.
    QTemporaryDir root;
    const QDir tree(root.path());
    for (const char *dir : {"sys/class/tty/ttyS0", "sys/class/tty/ttyUSB0", "dev",
                            "devices/usb1/1-1/1-1:1.0/ttyUSB0", "devices/pnp0/00:01"})
        ASSERT_TRUE(tree.mkpath(dir));
    const auto write = [&](const char *path, const QByteArray &content) {
        QFile file(tree.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write("sys/class/tty/ttyS0/type", "4\n");
    write("devices/usb1/1-1/product", "FT232R USB UART\n");
    write("dev/ttyS0", {});
    write("dev/ttyUSB0", {});
    ASSERT_TRUE(QFile::link(tree.filePath("devices/pnp0/00:01"),
                            tree.filePath("sys/class/tty/ttyS0/device")));
    ASSERT_TRUE(QFile::link(tree.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"),
                            tree.filePath("sys/class/tty/ttyUSB0/device")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PROTOKOLL_ROOT", root.path());

    const CliRun run = cli({"--list-ports"}, env);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QString pts = QFileInfo(link).symLinkTarget();
    EXPECT_EQ(
        run.out.split(u'\n'),
        QStringList({"COM1\t" + tree.filePath("dev/ttyS0") + "\tbuilt-in serial port\tUART",
                     "COM2\t" + tree.filePath("dev/ttyUSB0") + "\tFT232R USB UART\tUSB adapter",
                     "COM3\t" + link + "\tvirtual port (" + pts + ")\tvirtual", ""}));

    const CliRun press = cli({"--port", "COM3", "--press", "Btn_21"}, env);
    EXPECT_EQ(press.status, 0) << press.err.toStdString();
    EXPECT_EQ(press.out, QString("+019.86 [7]\n"));
}

TEST_F(CommandLine, LogRowsReadBackWithACsvReaderForEveryOutcome)
{
    const QString logPath = runtime.filePath("exchanges.csv");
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
    ASSERT_EQ(records.size(), 5) << "one header, then one row per exchange";
    EXPECT_EQ(records[0], QStringList({"time", "com", "device", "telegram", "outcome", "count",
                                       "answer_hex", "answer_shown", "first_byte_ms",
                                       "last_byte_ms", "error_message", "error_detail"}));
    static const QRegularExpression localTime(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$");
    for (const QStringList &row : records.mid(1)) {
        SCOPED_TRACE(row.join(u'|').toStdString());
        ASSERT_EQ(row.size(), 12);
        EXPECT_TRUE(localTime.match(row[0]).hasMatch());
        EXPECT_EQ(row[2], link);
        EXPECT_EQ(row[3], QString("FR11"));
        for (const QString &cell : row)
            EXPECT_FALSE(!cell.isEmpty() && QString("=+-@\t\r").contains(cell.front()))
                << "a cell a spreadsheet would take for a formula: " << cell.toStdString();
    }
    const QStringList &answer = records[1];
    EXPECT_EQ(answer[4], QString("answer"));
    EXPECT_EQ(answer[5], QString("8"));
    EXPECT_EQ(answer[6], QString("3D 31 2C 22 32 22 0D 0A"));
    EXPECT_EQ(answer[7], QString::fromUtf8("'=1,\"2\"\u240D\u240A [8]"));
    EXPECT_GT(answer[8].toDouble(), 0.0);
    EXPECT_GE(answer[9].toDouble(), answer[8].toDouble());

    EXPECT_EQ(records[2].mid(4, 6), QStringList({"silence", "0", "", "???", "", ""}));
    EXPECT_EQ(records[3][4], QString("problem"));
    EXPECT_EQ(records[3][7], QString("Problem"));
    EXPECT_EQ(records[4][4], QString("open failure"));
    EXPECT_EQ(records[4][7], QString());
    EXPECT_EQ(records[4][10], QString("Unable to open com port (win error code: 2)"));
    EXPECT_TRUE(records[4][11].contains(link)) << records[4][11].toStdString();
}

TEST_F(CommandLine, ReplyTimesFallWithinTheSimulatorsSchedule)
{
    // The device answers 40 ms after it heard the telegram, in two halves 30 ms apart.
    startSim({"--delay", "40", "--split", "--split-gap", "30"});
    const CliRun run = cli({"--port", link, "--press", "Btn_11", "--timing"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    static const QRegularExpression line(
        "^\\+021\\.47 \\[7\\]\tfirst byte after ([0-9.]+) ms, last after ([0-9.]+) ms\n$");
    const auto match = line.match(run.out);
    ASSERT_TRUE(match.hasMatch()) << run.out.toStdString();
    const double first = match.captured(1).toDouble();
    const double last = match.captured(2).toDouble();
    // The device counts whole milliseconds from when it heard the telegram, so each piece may
    // come up to 1 ms before its time, and never earlier.
    EXPECT_GE(first, 39.0);
    EXPECT_GE(last, 69.0);
    EXPECT_LT(last, 100.0) << "the whole answer arrived within the wait";
}

} // namespace
