// protokoll-cli --sheet: the run as a spreadsheet file, read back by the spreadsheets a test
// engineer has, in English and in German.

#include "cli/exchangesheet.h"
#include "clifixture.h"
#include "records/exchangelog.h"
#include "records/logcolumns.h"

#include "support/processes.h"
#include "support/qtprinters.h"
#include "support/spreadsheets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cmath>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Sheet : ::testing::Test
{
    ScratchRuntime runtime;
    QString link = runtime.portPath();
    std::unique_ptr<SimProcess> sim;
    QString path = runtime.filePath("run.xlsx");

    void SetUp() override
    {
        ASSERT_TRUE(runtime.activate());
        sim = std::make_unique<SimProcess>(link, QStringList{"--reply", "FR12=-003.50"});
        ASSERT_TRUE(sim->started());
    }
};

int run(const QStringList &arguments)
{
    QProcess cli;
    cli.start(cliBinary(), arguments);
    cli.waitForFinished(60000);
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

// What LibreOffice makes of the file with its user interface in language: for each row the
// value type and the shown text of each cell, empty cells repeated.
QList<QList<std::pair<QString, QString>>> asLibreOfficeShowsIt(const QString &xlsx,
                                                               const QString &profile,
                                                               const QString &language,
                                                               const QProcessEnvironment &env)
{
    QDir().mkpath(profile + "/user");
    QFile settings(profile + "/user/registrymodifications.xcu");
    if (settings.open(QIODevice::WriteOnly)) {
        settings.write(QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\">\n"
                               "<item oor:path=\"/org.openoffice.Setup/L10N\"><prop "
                               "oor:name=\"ooSetupSystemLocale\" oor:op=\"fuse\"><value>%1</value>"
                               "</prop></item>\n</oor:items>\n")
                           .arg(language)
                           .toUtf8());
        settings.close();
    }
    const QString out = profile + "/converted";
    QProcess office;
    office.setProcessEnvironment(env);
    office.start("soffice", {"-env:UserInstallation=file://" + profile, "--headless",
                             "--convert-to", "fods", "--outdir", out, xlsx});
    office.waitForFinished(120000);
    QFile fods(out + "/" + QFileInfo(xlsx).completeBaseName() + ".fods");
    QList<QList<std::pair<QString, QString>>> rows;
    if (!fods.open(QIODevice::ReadOnly))
        return rows;
    QXmlStreamReader reader(&fods);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("table-row")) {
            rows.append(QList<std::pair<QString, QString>>());
        } else if (reader.name() == QLatin1String("table-cell") && !rows.isEmpty()) {
            const int repeated =
                std::max(1, reader.attributes().value("table:number-columns-repeated").toInt());
            const QString type = reader.attributes().value("office:value-type").toString();
            const QString shown = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            // The row's cells up to the last of ours that is ever filled without --check: the
            // empty verdict and what lies past it are repeated cells without end.
            for (int i = 0; i < repeated && rows.last().size() < ExchangeLog::columns().size() - 1;
                 ++i)
                rows.last().append({type, shown.trimmed()});
        }
    }
    return rows;
}

TEST_F(Sheet, NumbersAreNumbersAndTheTimeADateInLibreOfficeInEnglishAndGermanAndInGnumeric)
{
    const QString csv = runtime.filePath("run.csv");
    ASSERT_EQ(run({"--port", link, "-b", "FR11", "-b", "FR12", "-b", "CL01", "--sheet", path, "-q",
                   "--log", csv}),
              0);
    ASSERT_TRUE(QFile::exists(path));
    QFile log(csv);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QStringList> logged = readCsv(QString::fromUtf8(log.readAll()));
    ASSERT_EQ(logged.size(), 4);

    if (!QStandardPaths::findExecutable("ssconvert").isEmpty()) {
        // ValueType 40 is a number in Gnumeric's file, 60 a text.
        const auto cells = gnumericCells(path, runtime.filePath("gnumeric"));
        const auto cell = [&cells](int row, int column) { return cells.value({row, column}); };
        const auto at = [](QLatin1String name) { return int(cliLogColumns().indexOf(name)); };
        namespace C = LogColumn;
        for (const int column : {at(C::time), at(C::elapsedS), at(C::count), at(C::value),
                                 at(C::firstByteMs), at(C::lastByteMs), at(C::unixTime)})
            EXPECT_EQ(cell(1, column).first, QString("40")) << "column " << column;
        EXPECT_EQ(cell(1, 5), std::make_pair(QString("60"), QString("FR11")));
        EXPECT_NEAR(cell(1, 8).second.toDouble(), 21.47, 1e-9);
        EXPECT_NEAR(cell(2, 8).second.toDouble(), -3.5, 1e-9);
        EXPECT_EQ(cell(3, 8).first, QString()) << "a command's answer holds no reading";
        // The times as the log has them: the elapsed seconds to the millisecond, the reply
        // times to what the log's hundredths round (the sheet keeps more, and shows as many).
        for (int row = 1; row <= 3; ++row) {
            SCOPED_TRACE(row);
            EXPECT_NEAR(cell(row, 2).second.toDouble(), logged[row][2].toDouble(), 1e-9);
            EXPECT_NEAR(cell(row, 11).second.toDouble(), logged[row][11].toDouble(), 0.005);
            EXPECT_NEAR(cell(row, 12).second.toDouble(), logged[row][12].toDouble(), 0.005);
        }
        EXPECT_NE(cell(2, 2).second.toDouble(), std::round(cell(2, 2).second.toDouble()))
            << "the elapsed time is in seconds with its milliseconds";
    }

    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed (scripts/setup.sh --tests); Gnumeric read it";
    const struct
    {
        const char *language;
        const char *reading;
        const char *negative;
    } languages[] = {{"en-US", "21.47", "-3.5"}, {"de-DE", "21,47", "-3,5"}};
    for (const auto &language : languages) {
        SCOPED_TRACE(language.language);
        const auto rows = asLibreOfficeShowsIt(
            path, runtime.filePath(QString("office-") + language.language), language.language,
            scratchHome(runtime.filePath(QString("office-home-") + language.language)));
        ASSERT_GE(rows.size(), 4);
        for (int row : {1, 2}) {
            // The verdict, empty without --check, is no cell of a row read back.
            ASSERT_EQ(rows[row].size(), ExchangeLog::columns().size() - 1);
            EXPECT_EQ(rows[row][0].first, QString("date")) << "the time";
            const auto at = [](QLatin1String name) { return int(cliLogColumns().indexOf(name)); };
            namespace C = LogColumn;
            for (const int column : {at(C::elapsedS), at(C::count), at(C::value),
                                     at(C::firstByteMs), at(C::lastByteMs), at(C::unixTime)})
                EXPECT_EQ(rows[row][column].first, QString("float")) << "column " << column;
            EXPECT_EQ(rows[row][5].first, QString("string"));
        }
        EXPECT_EQ(rows[1][8].second, QString(language.reading));
        EXPECT_EQ(rows[2][8].second, QString(language.negative));
        // The time with its milliseconds, whatever the language writes between them.
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d[.,]\\d{3}$")
                        .match(rows[1][0].second)
                        .hasMatch())
            << rows[1][0].second.toStdString();
    }
}

TEST_F(Sheet, IsWrittenWhenAStopSignalEndsTheRunAndNeverThroughALink)
{
    QProcess cli;
    cli.start(cliBinary(),
              {"--port", link, "-b", "FR11", "-n", "1000", "--every", "150", "--sheet", path});
    ASSERT_TRUE(cli.waitForStarted());
    ASSERT_TRUE(cli.waitForReadyRead(10000)); // the first result line
    ::kill(pid_t(cli.processId()), SIGTERM);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 143);
    EXPECT_TRUE(QFile::exists(path)) << cli.readAllStandardError().toStdString();

    // A link in the sheet's place, and a folder that is not there: refused before anything is
    // sent.
    const QString target = runtime.filePath("elsewhere.xlsx");
    const QString planted = runtime.filePath("planted.xlsx");
    ASSERT_TRUE(QFile::link(target, planted));
    const QStringList before = sim->telegrams();
    for (const QString &refused : {planted, runtime.filePath("none/run.xlsx")}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_EQ(run({"--port", link, "-b", "FR11", "--sheet", refused}), 2);
    }
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(sim->telegrams(), before) << "something was sent";
    EXPECT_EQ(run({"--port", link, "-b", "FR11", "--sheet", runtime.filePath("run.csv")}), 2);
    EXPECT_EQ(run({"--port", link, "-b", "FR11", "--log", runtime.filePath("run.xlsx")}), 2);
}

TEST(SheetCells, ATextLongerThanACellIsCutWithAMarkAndCountedAndTheElapsedTimeIsTheLogs)
{
    // 11,000 bytes of answer make 32,999 characters of answer_hex: past a cell's 32,767.
    QTemporaryDir scratch;
    const QString path = scratch.filePath("long.xlsx");
    ExchangeSheet sheet;
    ASSERT_TRUE(sheet.begin(path));
    LogRow row;
    row.time = QDateTime::currentDateTime();
    row.elapsedS = 7.3e-06; // the first press, a few microseconds in
    row.telegram = "FR13";
    row.count = 11000;
    row.answer = QByteArray(11000, '7');
    row.shown = QString(11000, u'7') + " [11000]";
    sheet.append(row);
    EXPECT_EQ(sheet.cutCells(), 1);
    ASSERT_TRUE(sheet.finish());

    const auto cells = gnumericCells(path, scratch.filePath("gnumeric"));
    const QString hex = cells.value({1, 9}).second;
    EXPECT_EQ(hex.size(), 32767);
    EXPECT_TRUE(hex.startsWith("37 37 37")) << hex.left(20).toStdString();
    EXPECT_TRUE(hex.endsWith("[cut: a cell holds 32767 characters]"))
        << hex.right(50).toStdString();
    EXPECT_EQ(cells.value({1, 10}).second, row.shown) << "a cell that fits was cut";
    EXPECT_EQ(cells.value({1, 2}).second, "0") << "the sheet's time is not the log's 0.000";
}

TEST_F(Sheet, AKilledRunLeavesNothingBehind)
{
    // A run killed outright leaves no scratch of its workbook where scratch goes.
    const QString scratch = runtime.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(scratch));
    QProcess killed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", scratch);
    killed.setProcessEnvironment(env);
    killed.start(cliBinary(), {"--port", link, "-b", "FR11", "-n", "1000", "--sheet",
                               runtime.filePath("killed.xlsx")});
    ASSERT_TRUE(killed.waitForReadyRead(10000)); // the first result line: the sheet is begun
    const qint64 pid = killed.processId();
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(10000));
    // A program killed outright leaves its lock files, which the next open would take for
    // stale; the test takes its own away.
    for (const QFileInfo &lock : QDir("/var/lock").entryInfoList({"LCK..*"}, QDir::Files)) {
        QFile file(lock.filePath());
        if (file.open(QIODevice::ReadOnly) && file.readLine().trimmed().toLongLong() == pid)
            QFile::remove(lock.filePath());
    }
    EXPECT_EQ(QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_FALSE(QFile::exists(runtime.filePath("killed.xlsx")));
}

} // namespace
