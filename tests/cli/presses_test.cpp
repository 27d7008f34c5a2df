// protokoll-cli: the presses: their results, their timing, their exit status and the line they
// leave.

#include "clifixture.h"

namespace {

// The first line of text in a CLI's stderr that starts with what.
QString lineStartingWith(const QString &text, const QString &what)
{
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(what))
            return line;
    }
    return {};
}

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
            EXPECT_TRUE(
                run.err.startsWith("protokoll-cli: Unable to open com port (win error code: 2)\n"))
                << run.err.toStdString();
        }
    }
}

TEST_F(CommandLine, RoundsKeepAFixedPeriodByTheDevicesClock)
{
    startSim();
    const CliRun run =
        cli({"--port", link, "-b", "FR11", "--count", "10", "--every", "250", "--log", "-"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // Round k cannot start before k periods after the run's first press, by the run's clock.
    const QList<QStringList> records = readCsv(run.out);
    ASSERT_EQ(records.size(), 11) << run.out.toStdString();
    for (int k = 1; k < 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(records[k + 1][2].toDouble(), k * 0.250);
    }
    // By the device's clock, on a grid the lateness does not add up: the tenth comes some 9
    // periods after the first, where rounds one after the other would come 9 exchanges of some
    // 105 ms later still. How close it comes is a busy machine's to decide, and the
    // benchmark's to measure; the first round heard late makes the span shorter, never longer.
    QList<QTime> heard;
    for (const QString &line : sim->log()) {
        if (line.contains("<- FR11"))
            heard << QTime::fromString(line.section(u' ', 0, 0), "HH:mm:ss.zzz");
    }
    ASSERT_EQ(heard.size(), 10);
    std::printf("tenth round %d ms after the first (9 x 250 = 2250)\n", heard[0].msecsTo(heard[9]));

    const CliRun quiet = cli({"--port", link, "-b", "FR11", "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, QString()) << "-q prints nothing but errors";
}

TEST_F(CommandLine, EveryButtonPrintsItsResultLineInOrderByNameOrTelegram)
{
    startSim();
    // Each button by a name of another kind in turn: its name, its telegram, lower case.
    QStringList arguments{"--port", link};
    QStringList shown, telegrams;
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
    EXPECT_EQ(run.out.split(u'\n'), shown + QStringList{""});
    EXPECT_EQ(sim->telegrams(), telegrams);
}

TEST_F(CommandLine, APortThatCannotBeOpenedIsSaidOnceForARunOfPresses)
{
    const CliRun run = cli({"--port", runtime.filePath("ttyGone"), "-b", "FR11", "-n", "3"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err.count("Unable to open com port (win error code: 2)"), 1)
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("could not be opened for 2 more presses"))
        << run.err.toStdString();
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
    for (int i = 0; i < 75; ++i)
        answer += QString::number(i).rightJustified(3, u'0') + u',';
    startSim({"--reply", "FR11=" + answer});
    const CliRun run = cli({"--port", link, "-b", "FR11", "-b", "FR11", "--timing"});
    // Still arriving when the wait ended: what was read is the answer's start, no answer.
    EXPECT_EQ(run.status, 8) << run.err.toStdString();
    static const QRegularExpression shown(
        "^([0-9,]*) \\[(\\d+)\\]\tfirst byte after ([0-9.]+) ms, last after ([0-9.]+) ms$");
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    const auto first = shown.match(lines[0]);
    const auto second = shown.match(lines[1]);
    ASSERT_TRUE(first.hasMatch() && second.hasMatch()) << run.out.toStdString();

    const int cut = first.captured(2).toInt();
    const double byteMs = 10 * 1000.0 / 9600;
    EXPECT_EQ(first.captured(1), answer.left(cut)) << "the first exchange shows the answer's start";
    EXPECT_LT(cut, answer.size()) << "the whole answer came within the wait";
    // When each byte may come is the device-side test's business: the tool's reply times count
    // from the telegram's line time, which the device may have heard before the tool looked.
    // The second telegram's answer waits for the line; what the second exchange hears is the
    // rest of the first answer, less what came while no port was open.
    const QString rest = second.captured(1);
    ASSERT_FALSE(rest.isEmpty());
    const qsizetype at = answer.indexOf(rest.left(8), cut);
    EXPECT_GE(at, cut) << rest.toStdString();
    EXPECT_EQ(rest, answer.mid(at, rest.size()));
    // In the log, a cut answer is no reading. A device of its own, with no answer still queued
    // from the two presses before, however long this machine took over them.
    startSim({"--reply", "FR11=" + answer});
    const CliRun logged = cli({"--port", link, "-b", "FR11", "--log", "-"});
    EXPECT_EQ(logged.status, 8);
    const QList<QStringList> rows = readCsv(logged.out);
    ASSERT_EQ(rows.size(), 2) << logged.out.toStdString();
    EXPECT_EQ(rows[1].value(rows[0].indexOf("outcome")), QString("cut"));
    EXPECT_EQ(rows[1].value(rows[0].indexOf("value")), QString()) << "the start of an answer read";
    EXPECT_TRUE(rows[1].value(rows[0].indexOf("answer_hex")).startsWith("30 30 30 2C"));
    std::printf("cut after %d of %lld bytes (the line allows %.0f in 100 ms); next exchange: "
                "%lld more from byte %lld\n",
                cut, static_cast<long long>(answer.size()), (100 - 4 * byteMs) / byteMs,
                static_cast<long long>(rest.size()), static_cast<long long>(at));
}

TEST_F(CommandLine, KilledClientLeavesNoLineTheNextPressCannotHave)
{
    // SIGKILL cannot be caught: the virtual port is left in exclusive mode, with stale lock
    // files, and the simulated device must heal it as a real port's last close would.
    startSim({"--delay", "50"});
    const QString pts = QFileInfo(link).symLinkTarget();
    QProcess victim;
    victim.start(cliBinary(), {"--port", link, "-b", "FR11", "-b", "FR12", "-b", "FR13"});
    ASSERT_TRUE(victim.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (sim->telegrams().isEmpty() && clock.elapsed() < 10000)
        QThread::msleep(5);
    ASSERT_FALSE(sim->telegrams().isEmpty());
    ::kill(pid_t(victim.processId()), SIGKILL);
    victim.waitForFinished();

    CliRun next;
    clock.restart();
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

TEST_F(CommandLineOnOwnLine, LockFilesCanBeReadByEveryoneWhateverTheUmask)
{
    if (::access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "this user may not write lock files in /var/lock";
    QProcess run;
    run.start("sh", {"-c", "umask 077; exec \"$0\" --port \"$1\" -b FR11 --gap 0", cliBinary(),
                     device.portPath()});
    ASSERT_TRUE(run.waitForStarted());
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
        const CliRun run = cli(QStringList{"--port", link, "--gap", "300"} << row.presses);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // "09:41:07.250 <- FR11": the device notes when it heard each telegram.
        QList<QTime> heard;
        for (const QString &line : sim->log()) {
            if (line.contains("<- FR1"))
                heard << QTime::fromString(line.section(u' ', 0, 0), "HH:mm:ss.zzz");
        }
        ASSERT_EQ(heard.size(), 2);
        // The first exchange's 100 ms wait, then the gap, at the least.
        EXPECT_GE(heard[0].msecsTo(heard[1]), 100 + 300 - 2);
    }
}

TEST_F(CommandLineOnOwnLine, LateRoundsAreCountedOverTheRoundsThatRan)
{
    // Each exchange takes its 100 ms wait: on a grid of 1 ms every round after the first is
    // late.
    CliRun run = cli({"-p", device.portPath(), "-b", "FR11", "--count", "3", "--every", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lineStartingWith(run.err, "protokoll-cli: 2 of 3 rounds started late"),
              QString("protokoll-cli: 2 of 3 rounds started late: the round before took longer "
                      "than --every 1"));
    device.receive(300);

    QProcess stopped;
    stopped.start(cliBinary(),
                  {"-p", device.portPath(), "-b", "FR11", "--count", "40", "--every", "1", "-q"});
    ASSERT_TRUE(stopped.waitForStarted());
    ASSERT_EQ(hear(3).size(), 12);
    ::kill(pid_t(stopped.processId()), SIGINT);
    ASSERT_TRUE(stopped.waitForFinished(10000));
    const QString err = QString::fromUtf8(stopped.readAllStandardError());
    const auto match = QRegularExpression("(\\d+) of (\\d+) rounds started late").match(err);
    ASSERT_TRUE(match.hasMatch()) << err.toStdString();
    // Every round but the first was late, and only rounds that ran are counted.
    EXPECT_EQ(match.captured(2).toInt() - match.captured(1).toInt(), 1) << err.toStdString();
    EXPECT_GE(match.captured(2).toInt(), 3);
    EXPECT_LT(match.captured(2).toInt(), 40) << err.toStdString();
    device.receive(300);
}

TEST_F(CommandLineOnOwnLine, AnAnswerShorterThanTheOneBeforeToTheSameTelegramIsSaidOnce)
{
    // As when a program the guard may not see (another user's) reads part of an answer away:
    // what is left still reads as an answer.
    QProcess press;
    press.start(cliBinary(), {"-p", device.portPath(), "-b", "FR11", "-n", "4", "--every", "300"});
    ASSERT_TRUE(press.waitForStarted());
    for (const QByteArray answer : {"+021.47\r\n", "07", "+021.47\r\n", "7"}) {
        ASSERT_EQ(hear(1), QByteArray("FR11"));
        device.send(answer);
    }
    ASSERT_TRUE(press.waitForFinished(20000));
    const QString err = QString::fromUtf8(press.readAllStandardError());
    EXPECT_EQ(press.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(err, QString("protokoll-cli: the answer to FR11 has 2 bytes where the one before "
                           "had 9: another program that has the line open may have read the "
                           "rest\n"));
}

TEST_F(CommandLine, ALongerWaitTakesAnAnswerTheWindowsWaitWouldMiss)
{
    // The device answers 120 ms after the telegram: the window's 100 ms end before it can.
    startSim({"--delay", "120"});
    EXPECT_EQ(cli({"--port", link, "-b", "FR11"}).out, QString("???\n"));
    // The late answer goes onto the line after that press, and is gone once it has.
    QThread::msleep(300);
    QElapsedTimer took;
    took.start();
    const CliRun waited = cli({"--port", link, "-b", "FR11", "--wait", "1000"});
    EXPECT_GE(took.elapsed(), 1000) << "the exchange did not wait as long as it was told";
    EXPECT_EQ(waited.status, 0) << waited.err.toStdString();
    EXPECT_EQ(waited.out, QString("+021.47 [7]\n"));
    for (const char *wrong : {"0", "60001", "soon"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(cli({"--port", link, "-b", "FR11", "--wait", wrong}).status, 2);
    }
}

TEST_F(CommandLine, OnlyAQuantityRequestsAnswerIsAReading)
{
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

TEST_F(CommandLineOnOwnLine, SendWritesAnyTelegramByteForByteInOrderWithThePresses)
{
    const QString logPath = runtime.filePath("sent.csv");
    const CliRun run = cli({"--port", device.portPath(), "--send", "FR18", "-b", "FR11", "--send",
                            "FR11\\r", "--send", "=\\x00", "--log", logPath});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(run.out, QString("???\n???\n???\n???\n"));
    EXPECT_EQ(device.receive(), QByteArray("FR18FR11FR11\r=\0", 15));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QStringList> records = readCsv(QString::fromUtf8(log.readAll()));
    ASSERT_EQ(records.size(), 5);
    const qsizetype telegram = records[0].indexOf("telegram");
    QStringList telegrams;
    for (const QStringList &row : records.mid(1))
        telegrams << row[telegram];
    // As sent, escaped, and kept from starting a formula.
    EXPECT_EQ(telegrams, QStringList({"FR18", "FR11", "FR11\\r", "'=\\x00"}));
}

} // namespace
