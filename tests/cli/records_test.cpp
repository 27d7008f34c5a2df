// protokoll-cli: what a run leaves behind: the log, the spreadsheet and the plot, and the files
// they may go to.

#include "clifixture.h"
#include "records/logcolumns.h"

namespace {

TEST_F(CommandLine, LogToStandardOutputReadsBackAsCsvInPlaceOfTheResultLines)
{
    startSim({"--reply", "FR12=-003.50", "--reply", "CL01=OK"});
    // With "-" as the log, standard output must hold nothing but CSV. A result line printed among
    // the rows would come back as a further record and break the count of four: the header and
    // three presses.
    const CliRun run =
        cli({"--port", link, "--log", "-", "-b", "FR11", "-b", "FR12", "-b", "CL01"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QList<QStringList> records = readCsv(run.out);
    ASSERT_EQ(records.size(), 4) << run.out.toStdString();
    EXPECT_EQ(records[0][0], QString("time"));
    EXPECT_EQ(records[0][8], QString("value"));
    EXPECT_EQ(records[1][8], QString("21.47"));
    // The reply -003.50 loses its leading zeros but keeps its sign and both decimals. CL01's OK
    // holds no number, so the value cell of its row stays empty.
    EXPECT_EQ(records[2][8], QString("-3.50")) << "a negative reading is a number, not a formula";
    EXPECT_EQ(records[3][8], QString());
    EXPECT_EQ(records[1][2], QString("0.000"));
    EXPECT_GE(records[2][2].toDouble(), 0.1) << "the second press came after the first's wait";
}

TEST_F(CommandLine, ASpreadsheetReadsTheLogsTimesAndReadingsAsNumbers)
{
    if (QStandardPaths::findExecutable("ssconvert").isEmpty())
        GTEST_SKIP() << "Gnumeric's ssconvert is not installed (scripts/setup.sh --tests)";
    startSim({"--reply", "FR12=-003.50"});
    const QString csv = runtime.filePath("readings.csv");
    // -q silences the result lines; the sheet is read from the file, so the run must have
    // succeeded before the conversion makes sense.
    ASSERT_EQ(cli({"--port", link, "-b", "FR11", "-b", "FR12", "--log", csv, "-q"}).status, 0);
    // ValueType 40 is a number in Gnumeric's file, 60 a text; a date and time is a number with
    // a date format.
    const auto cells = gnumericCells(csv, runtime.filePath("gnumeric"));
    const auto cell = [&cells](int row, int column) { return cells.value({row, column}); };
    // Row 0 is the header, so rows 1 and 2 are the presses of FR11 and FR12. The columns are
    // looked up by name, which keeps the check right if their order changes.
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        for (const QLatin1String column : {LogColumn::time, LogColumn::elapsedS, LogColumn::value,
                                           LogColumn::firstByteMs, LogColumn::unixTime})
            EXPECT_EQ(cell(row, int(cliLogColumns().indexOf(column))).first, QString("40"))
                << column.data() << " is text";
    }
    // Column 8 is the value. The tolerance only allows for the way from text to double and back:
    // the reply -003.50 must arrive as -3.5.
    EXPECT_NEAR(cell(1, 8).second.toDouble(), 21.47, 1e-9);
    EXPECT_NEAR(cell(2, 8).second.toDouble(), -3.5, 1e-9);

    // LibreOffice takes the time for text (it reads only 2026-12-16T09:41:07 as a date and
    // time, which Gnumeric takes for text): unix_time is the instant both read as a number.
    if (QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed; Gnumeric read the log";
    QProcess office;
    // A home and a LibreOffice profile inside the test's own folder keep the user's settings out
    // of the result. A profile of its own also keeps this soffice from handing the job to an
    // instance that is already running.
    office.setProcessEnvironment(scratchHome(runtime.filePath("home")));
    office.start("soffice",
                 {"-env:UserInstallation=file://" + runtime.filePath("office"), "--headless",
                  "--convert-to", "fods", "--outdir", runtime.filePath("converted"), csv});
    ASSERT_TRUE(office.waitForFinished(120000));
    QFile fods(runtime.filePath("converted/readings.fods"));
    ASSERT_TRUE(fods.open(QIODevice::ReadOnly)) << office.readAllStandardError().toStdString();
    // The cells of the first row after the header, in order; empty cells repeat.
    QXmlStreamReader reader(&fods);
    // One list for each table-row element, one entry for each cell with its value type, so that an
    // index into a list is the column's number in the log.
    QList<QStringList> rows;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("table-row"))
            rows.append(QStringList());
        else if (reader.name() == QLatin1String("table-cell") && !rows.isEmpty()) {
            // A cell without the attribute gives toInt() 0, which max() turns into one cell. A run
            // of three empty cells is stored as one element with 3 and has to be spread out again,
            // or the columns after it would move to the left and the lookup by index below would
            // hit the wrong ones.
            const int repeated =
                std::max(1, reader.attributes().value("table:number-columns-repeated").toInt());
            for (int i = 0; i < repeated; ++i)
                rows.last() << reader.attributes().value("office:value-type").toString();
        }
    }
    ASSERT_GE(rows.size(), 3);
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        // value() gives an empty string for an index outside the list, so a row that is too short
        // fails the comparison instead of ending the test program.
        const auto typeOf = [&](QLatin1String column) {
            return rows[row].value(cliLogColumns().indexOf(column));
        };
        EXPECT_EQ(typeOf(LogColumn::elapsedS), QString("float"));
        EXPECT_EQ(typeOf(LogColumn::value), QString("float"));
        EXPECT_EQ(typeOf(LogColumn::unixTime), QString("float"));
    }
}

TEST_F(CommandLine, PlotDrawsOneLinePerTelegramWithAPointForEveryReading)
{
    startSim({"--reply", "FR21=+019.50"});
    const QString plot = runtime.filePath("readings.svg");
    // Two telegrams in three rounds make six presses, three for each line. Three is also the
    // fewest that works here: a line of two readings would have two points and be dropped below
    // together with the ticks and markers.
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
        // The points are separated by spaces, so the number of parts is the number of points, and
        // a line through three readings counts 3.
        if (svg.name() == QLatin1String("polyline") && points > 2)
            pointsPerLine << int(points);
        else if (svg.name() == QLatin1String("text"))
            texts << svg.readElementText().trimmed();
    }
    // atEnd() is also true after a parse error, so without this check a picture cut off halfway
    // could pass for a complete one.
    ASSERT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    EXPECT_EQ(pointsPerLine, QList<int>({3, 3}));
    EXPECT_TRUE(texts.contains("Temperatur/1 FR11")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Temperatur/2 FR21"));
    EXPECT_TRUE(texts.contains("elapsed time (s)"));

    // A run in which nothing answered ends with status 1 and must still draw its plot. A missing
    // or unreadable file gives a null QImage, whose width is 0.
    startSim({"--silent"});
    const QString png = runtime.filePath("silence.png");
    EXPECT_EQ(cli({"--port", link, "-b", "FR11", "-q", "--plot", png}).status, 1);
    EXPECT_EQ(QImage(png).width(), 800) << "no picture of the silence";
}

TEST_F(CommandLine, LogRowsReadBackWithACsvReaderForEveryOutcome)
{
    const QString logPath = runtime.filePath("exchanges.csv");
    // The same arguments serve four runs, and each run appends to the one log. The exit status
    // tells the outcomes apart: 0 for an answer, 1 for silence, 3 for a problem and 4 for a port
    // that did not open.
    const QStringList logTo = {"--port", link, "--log", logPath, "--press", "Btn_11"};
    // The first '=' ends the telegram's name, the second is the first byte of the answer. The
    // simulator gets \r\n as backslashes and letters and sends the two control bytes, as the 0D 0A
    // in answer_hex shows.
    startSim({"--reply", "FR11==1,\"2\"\\r\\n"}); // a comma, a quote, CR/LF, a leading '='
    EXPECT_EQ(cli(logTo).status, 0);
    startSim({"--silent"});
    EXPECT_EQ(cli(logTo).status, 1);
    startSim({"--hangup-after", "0"});
    EXPECT_EQ(cli(logTo).status, 3);
    // With the simulator gone the port cannot be opened any more, which gives the fourth outcome.
    sim.reset();
    EXPECT_EQ(cli(logTo).status, 4);

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QStringList> records = readCsv(QString::fromUtf8(file.readAll()));
    ASSERT_EQ(records.size(), 5) << "one header, then one row per exchange";
    // The fixed indexes below, such as row[5] or answer[9], count on this order. Whoever moves a
    // column has to change them as well.
    EXPECT_EQ(records[0],
              QStringList({"time", "utc_offset", "elapsed_s", "com", "device", "telegram",
                           "outcome", "count", "value", "answer_hex", "answer_shown",
                           "first_byte_ms", "last_byte_ms", "round_trip_ms", "error_message",
                           "error_detail", "unix_time", "verdict"}));
    static const QRegularExpression localTime(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$");
    static const QRegularExpression offset("^UTC[+-]\\d\\d:\\d\\d$");
    for (const QStringList &row : records.mid(1)) {
        SCOPED_TRACE(row.join(u'|').toStdString());
        ASSERT_EQ(row.size(), ExchangeLog::columns().size());
        EXPECT_TRUE(localTime.match(row[0]).hasMatch());
        // The text in the time column is parsed as local time and turned into seconds since the
        // epoch. Both cells carry milliseconds, so a tolerance of half a millisecond lets rounding
        // pass and catches a difference of one.
        EXPECT_NEAR(
            row[cliLogColumns().indexOf(LogColumn::unixTime)].toDouble(),
            double(QDateTime::fromString(row[0], "yyyy-MM-dd HH:mm:ss.zzz").toMSecsSinceEpoch()) /
                1000,
            0.0005)
            << "unix_time is not the local time's instant";
        EXPECT_TRUE(offset.match(row[1]).hasMatch());
        EXPECT_EQ(row[2], QString("0.000")) << "each run's first press is at 0";
        EXPECT_EQ(row[4], link);
        EXPECT_EQ(row[5], QString("FR11"));
        // These are the first characters that make a spreadsheet treat a cell as a formula. The
        // check covers whole rows, as text from the device also reaches the shown answer.
        for (const QString &cell : row)
            EXPECT_FALSE(!cell.isEmpty() && QString("=+-@\t\r").contains(cell.front()))
                << "a cell a spreadsheet would take for a formula: " << cell.toStdString();
    }
    const QStringList &answer = records[1];
    EXPECT_EQ(answer[6], QString("answer"));
    // Eight bytes: =, 1, the comma, a quote, 2, a quote, CR and LF. answer_hex lists the same
    // eight one by one.
    EXPECT_EQ(answer[7], QString("8"));
    EXPECT_EQ(answer[8], QString("1")) << "the first number in '=1,\"2\"'";
    EXPECT_EQ(answer[9], QString("3D 31 2C 22 32 22 0D 0A"));
    // The apostrophe in front keeps the '=' from starting a formula, CR and LF appear as visible
    // symbols, and [8] repeats the number of bytes.
    EXPECT_EQ(answer[10], QString::fromUtf8("'=1,\"2\"\u240D\u240A [8]"));
    EXPECT_GT(answer[11].toDouble(), 0.0);
    EXPECT_GE(answer[12].toDouble(), answer[11].toDouble());

    EXPECT_EQ(records[2].mid(6, 7), QStringList({"silence", "0", "", "", "???", "", ""}));
    EXPECT_EQ(records[3][6], QString("problem"));
    EXPECT_EQ(records[3][10], QString("Problem"));
    EXPECT_EQ(records[4][6], QString("open failure"));
    EXPECT_EQ(records[4][10], QString());
    // error_detail follows error_message directly, hence message + 1. The message is the general
    // text, and the detail has to name the port that was tried.
    const qsizetype message = cliLogColumns().indexOf(LogColumn::errorMessage);
    EXPECT_EQ(records[4][message], QString("Unable to open com port (win error code: 2)"));
    EXPECT_TRUE(records[4][message + 1].contains(link)) << records[4][message + 1].toStdString();
}

TEST_F(CommandLineOnOwnLine, AProblemRowKeepsTheBytesThatCameBeforeItAndNoReading)
{
    // The device answers, and its line goes away before the wait is over (an unplug).
    QProcess press;
    // Started as a process of its own, because the test has to answer and hang up while the
    // program is still waiting.
    press.start(cliBinary(), {"-p", device.portPath(), "-b", "FR11", "--log", "-"});
    ASSERT_TRUE(press.waitForStarted());
    // The answer may only go out once the telegram has been heard, so that its bytes fall into the
    // wait that belongs to this press.
    ASSERT_EQ(hear(1), QByteArray("FR11"));
    device.send("+021.47");
    // A short pause lets the program take in the seven bytes before the line drops. Without it the
    // hang-up could overtake them, and the row would have no bytes to keep.
    QThread::msleep(30);
    device.hangUp();
    ASSERT_TRUE(press.waitForFinished(10000));
    EXPECT_EQ(press.exitCode(), 3) << press.readAllStandardError().toStdString();
    const QList<QStringList> records = readCsv(QString::fromUtf8(press.readAllStandardOutput()));
    ASSERT_EQ(records.size(), 2);
    const auto cell = [&](const char *column) {
        return records[1].value(records[0].indexOf(QString::fromLatin1(column)));
    };
    EXPECT_EQ(cell("outcome"), QString("problem"));
    // The bytes of +021.47 are kept as they came, yet value stays empty: they look like 21.47, but
    // the exchange broke off before its wait was over.
    EXPECT_EQ(cell("answer_hex"), QString("2B 30 32 31 2E 34 37"));
    EXPECT_EQ(cell("value"), QString()) << "a Problem's bytes read as a reading";
}

TEST_F(CommandLineOnOwnLine, LogIsNeverWrittenThroughALinkNorIntoAnotherUsersFile)
{
    const QString target = runtime.filePath("precious");
    // Opening it for writing creates an empty file, so a size above 0 later on would show that
    // something was written through the link.
    QFile(target).open(QIODevice::WriteOnly);
    const QString planted = runtime.filePath("planted.csv");
    ASSERT_TRUE(QFile::link(target, planted));
    CliRun run = cli({"--port", device.portPath(), "--log", planted, "--press", "FR11"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("symbolic link")) << run.err.toStdString();
    EXPECT_EQ(QFileInfo(target).size(), 0);
    // The log is checked before the first press: a refused log means status 2 and a device that
    // heard nothing.
    EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";

    // Only root can give a file away, so the check of the link stands first and also runs for
    // ordinary users.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to own a file of another user's";
    const QString theirs = runtime.filePath("theirs.csv");
    QFile(theirs).open(QIODevice::WriteOnly);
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
    // Declared only after the mount has succeeded, so it undoes just what was done, also when an
    // ASSERT leaves the test early. The log file further down is declared later and so is closed
    // first; an open file would keep the file system busy and the unmount would fail.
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
                               "silence,0,,,???,,,,,,1797500467.250,\r\n";
        earlier.write(ExchangeLog::columns().join(u',').toUtf8() + "\r\n");
        // The disk holds 16 pages of 4096 bytes, 65536 in all. A row is 101 bytes, and the loop
        // stops as soon as another would reach 65286, which leaves between 251 and 351 bytes.
        // earlierRows is needed later to tell the old rows from the new.
        for (qint64 size = earlier.size(); size + row.size() < 16 * 4096 - 250;
             size += row.size(), ++earlierRows)
            ASSERT_EQ(earlier.write(row), row.size());
        // Flushed here so that a write that fails shows up as a fault of the preparation and not
        // of the run.
        ASSERT_TRUE(earlier.flush());
    }
    QStringList arguments{"--port", device.portPath(), "--log", logPath};
    // Twenty presses are far more than the space left can record, so the run is bound to meet the
    // full disk.
    for (int i = 0; i < 20; ++i)
        arguments << "-b"
                  << "FR11";
    const CliRun run = cli(arguments);
    const QByteArray heard = device.receive(300);
    QFile log(logPath);
    const QByteArray content = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();

    EXPECT_EQ(run.status, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(logPath)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
    // Each telegram is four bytes, so a run that ignored the failure would have sent 80.
    EXPECT_LT(heard.size(), 20 * 4) << "the run went on after the log failed";
    EXPECT_TRUE(content.endsWith("\r\n")) << "the log ends in half a row";
    const QList<QStringList> records = readCsv(QString::fromUtf8(content));
    ASSERT_GE(records.size(), 1);
    // Every telegram but the one whose row did not fit is on record.
    const qsizetype newRows = records.size() - 1 - earlierRows;
    // The press comes before its row, so the last telegram heard is the one whose row failed. If
    // two rows fit, the device hears three telegrams: 12 / 4 - 1 = 2.
    EXPECT_EQ(newRows, heard.size() / 4 - 1);
    // Goes over the earlier rows too, since making room for a whole row must not damage what was
    // there before.
    for (const QStringList &row : records.mid(1))
        EXPECT_EQ(row.size(), ExchangeLog::columns().size());
    std::printf("log after the full disk: %lld bytes, %lld new rows, %lld telegrams\n",
                static_cast<long long>(content.size()), static_cast<long long>(newRows),
                static_cast<long long>(heard.size() / 4));
}

TEST_F(CommandLineOnOwnLine, LogIsOnlyARegularFileReachedThroughNoOtherUsersLink)
{
    ::mkfifo(runtime.filePath("fifo").toLocal8Bit().constData(), 0600);
    QDir().mkpath(runtime.filePath("mine"));
    // The link belongs to the user who runs the test, and such a link to a folder on the way to
    // the log is allowed.
    ASSERT_TRUE(QFile::link(runtime.filePath("mine"), runtime.filePath("minelink")));
    // Status 2 is a refusal. The last case expects 1 instead: the log was accepted, the telegram
    // went out and nobody answered.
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
        EXPECT_TRUE(run.err.contains(row.says)) << run.err.toStdString();
        // Refused cases must leave the line quiet, while the accepted one has to send its
        // telegram.
        EXPECT_EQ(device.receive(200), row.status == 2 ? QByteArray() : QByteArray("FR11"));
    }
    // Read through the real folder, not the link: the header and one row show that the log did
    // arrive there.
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
    // lchown changes the owner of the link itself; chown would follow it and give away root's
    // folder instead.
    ASSERT_EQ(::lchown(planted.toLocal8Bit().constData(), 65534, 65534), 0);
    const CliRun run =
        cli({"--port", device.portPath(), "--log", planted + "/evil.csv", "-b", "FR11"});
    EXPECT_EQ(run.status, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("symbolic link of another user's")) << run.err.toStdString();
    // The refusal has to come before the file is created, so not even an empty log may appear in
    // the folder behind the link.
    EXPECT_FALSE(QFile::exists(roots + "/evil.csv")) << "the log was made through the link";
    EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";
}

TEST_F(CommandLineOnOwnLine, EveryFileWrittenWholeRefusesALinkAFifoAndAnotherUsersLink)
{
    // The sheet and the plot of either kind go by the same rules: a link, a FIFO or another
    // user's link is refused before anything is sent, and what it points at stays as it was.
    const char *outputs[][2] = {{"--sheet", ".xlsx"}, {"--plot", ".png"}, {"--plot", ".svg"}};
    const QString precious = runtime.filePath("precious");
    QFile(precious).open(QIODevice::WriteOnly);
    const bool root = ::getuid() == 0;
    const QString shared = runtime.filePath("shared");
    QDir().mkpath(shared);
    ::chmod(shared.toLocal8Bit().constData(), 01777);
    // The file name endings differ from case to case, which keeps the names of the links and FIFOs
    // apart; link() and mkfifo() fail on a name that exists.
    for (const auto &[option, kind] : outputs) {
        SCOPED_TRACE(std::string(option) + " " + kind);
        const QString own = runtime.filePath(QStringLiteral("link") + kind);
        ASSERT_TRUE(QFile::link(precious, own));
        // Its target does not exist. Opening such a link with leave to create would make the file
        // it points to, which is checked after the runs.
        const QString dangling = runtime.filePath(QStringLiteral("dangling") + kind);
        ASSERT_TRUE(QFile::link(runtime.filePath(QStringLiteral("made") + kind), dangling));
        const QString fifo = runtime.filePath(QStringLiteral("fifo") + kind);
        ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        QStringList refused = {own, dangling, fifo};
        if (root) {
            // Another user's link in a folder everyone may write to, onto a file of root's.
            const QString theirs = shared + QStringLiteral("/theirs") + kind;
            ASSERT_TRUE(QFile::link(precious, theirs));
            ASSERT_EQ(::lchown(theirs.toLocal8Bit().constData(), 65534, 65534), 0);
            refused << theirs;
        }
        for (const QString &path : refused) {
            SCOPED_TRACE(path.toStdString());
            const CliRun run = cli({"--port", device.portPath(), "-b", "FR11", option, path});
            EXPECT_EQ(run.status, 2) << run.err.toStdString();
            EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";
        }
        EXPECT_EQ(QFileInfo(precious).size(), 0) << "written through a link";
        EXPECT_FALSE(QFileInfo::exists(runtime.filePath(QStringLiteral("made") + kind)))
            << "a dangling link made its target";
        struct stat st
        {};
        // lstat looks at the name itself, without following a link. A file written under another
        // name and then moved into place would leave a regular file where the FIFO was.
        EXPECT_TRUE(::lstat(fifo.toLocal8Bit().constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            << "the FIFO was replaced";
    }
    // Skipped only at the end, so that the links and the FIFO of one's own have been tested by
    // then.
    if (!root)
        GTEST_SKIP() << "needs root, to plant a link of another user's";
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
    // Named after the effective user, in the temporary folder. If it was there before the start,
    // its presence afterwards proves nothing, so the check further down is left out in that case.
    const QString standIn =
        QDir::temp().filePath("runtime-" + QString::fromLocal8Bit(user->pw_name));
    const bool standInWasThere = QFileInfo::exists(standIn);
    // Runs the plot program directly, from the folder of the protokoll-cli binary, and feeds it
    // the readings as text on standard input.
    plot.start(QFileInfo(cliBinary()).dir().filePath("protokoll-plot"), {svgPath});
    ASSERT_TRUE(plot.waitForStarted());
    plot.write(readingsAsText(readings, "protokoll-cli on COM2 (/dev/ttyV0), 2026-12-16 09:41"));
    // Closing the channel gives the program the end of its input; one that reads to the end would
    // otherwise wait until the time limit.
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
        // The colour is set on the group and not on the line, so the stroke of the group opened
        // last is kept for the lines that follow it.
        if (svg.name() == QLatin1String("g"))
            stroke = svg.attributes().value("stroke").toString();
        else if (svg.name() == QLatin1String("text"))
            texts << svg.readElementText().trimmed();
        else if (svg.name() == QLatin1String("polyline") &&
                 svg.attributes().value("points").trimmed().split(u' ').size() == 2)
            strokes << stroke;
    }
    ASSERT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    // Counted over the whole picture: three panels and two open failures must still give a single
    // legend entry for each kind.
    for (const char *entry :
         {"answer without a number", "??? silence", "open failure: the port could not be opened"})
        EXPECT_EQ(texts.count(entry), 1) << entry;
    // None of the readings is a Problem, so the word may appear neither in the legend nor as a
    // name for the open failures.
    EXPECT_FALSE(texts.join(' ').contains("Problem")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("protokoll-cli on COM2 (/dev/ttyV0), 2026-12-16 09:41"));
    for (const char *series : {"Temperatur/1 FR11", "Druck/1 FR12", "CL01/1 CL01"})
        EXPECT_EQ(texts.count(series), 1) << series << ": a panel each";
    // Each mark once where it happened and once in the legend, in a colour of its own.
    EXPECT_EQ(strokes.count("#ff7f0e"), 2 + 1) << strokes.join(' ').toStdString();
    EXPECT_EQ(strokes.count("#7f7f7f"), 1 + 1);
    EXPECT_EQ(strokes.count("#444444"), 1 + 1);
}

} // namespace
