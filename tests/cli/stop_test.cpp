// protokoll-cli: how a run ends early: stop signals, and outputs that are closed or go away.

#include "clifixture.h"

namespace {

// Whether the process catches signal, from the mask /proc shows.
bool catches(qint64 pid, int signal)
{
    // The file exists as long as the process has an entry under /proc; once that is gone the open
    // fails and the answer is false, the same as for a signal without a handler.
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The mask is hexadecimal, with its lowest bit for signal 1, hence the shift by signal -
        // 1. With SIGINT (2) and SIGTERM (15) caught it reads 4002; shifted right by 14 for
        // SIGTERM it leaves 1, so the answer is true.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

TEST_F(CommandLineOnOwnLine, StopSignalEndsTheRunWithTheLineLetGoAndEveryTelegramOnRecord)
{
    const struct
    {
        const char *meaning;
        int signal;
        // The pause between presses, as text for --gap. A row with "0" gets its signal as soon as
        // two telegrams are heard, any other row a little later, inside the pause.
        const char *gapMs;
    } rows[] = {
        {"Ctrl-C during the wait", SIGINT, "0"},
        {"SIGTERM during the wait", SIGTERM, "0"},
        {"SIGHUP during the pause between presses", SIGHUP, "300"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // Named by signal number, such as run-2.csv for SIGINT, so a row never counts records that
        // another row left.
        const QString logPath = runtime.filePath(QString("run-%1.csv").arg(row.signal));
        QStringList arguments{"--port", device.portPath(), "--log", logPath, "--gap", row.gapMs};
        // Fifty presses are far more than get sent before the signal, so a run that ignored it
        // would show in the count of telegrams below.
        for (int i = 0; i < 50; ++i)
            arguments << "-b"
                      << "FR11";
        QProcess process;
        process.start(cliBinary(), arguments);
        ASSERT_TRUE(process.waitForStarted());
        QByteArray heard = hear(2);
        ASSERT_GE(heard.size(), 8) << "the run never got going";
        // Compared as a QString because gapMs is a plain char pointer, where != against another
        // literal would compare addresses.
        if (row.gapMs != QString("0"))
            QThread::msleep(150); // into the pause after the exchange
        ::kill(pid_t(process.processId()), row.signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "it died of the signal";
        // The shell's convention for a run ended by a signal: 130 for SIGINT, 143 for SIGTERM, 129
        // for SIGHUP.
        EXPECT_EQ(process.exitCode(), 128 + row.signal);
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("stopped by"));
        // Telegrams may have gone out between the first two heard and the exit. They have to be
        // added before the log is compared, or the log would seem to hold too many rows.
        heard += device.receive(200);

        EXPECT_FALSE(exclusiveModeOn(device.portFd())) << "the line was left in exclusive mode";
        EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QList<QStringList> records = readCsv(QString::fromUtf8(log.readAll()));
        // The first record is the header, and a telegram is four bytes: 12 bytes heard call for 3
        // rows, so 4 records.
        EXPECT_EQ(records.size() - 1, heard.size() / 4) << "a telegram that went out has no row";
        EXPECT_LT(heard.size() / 4, 50) << "the run went on after the signal";
        expectTheNextPressRuns();
    }
}

TEST_F(CommandLineOnOwnLine, ClosedOutputLosesNoRecordAndEndsTheRun)
{
    const QString logPath = runtime.filePath("piped.csv");
    QProcess pipeline;
    // What follows the script becomes $0, $1 and $2, so paths reach the shell as arguments and
    // need no quoting inside the text. head -c 0 leaves without reading, which closes the pipe
    // under the run.
    pipeline.start("sh", {"-c",
                          "\"$0\" --port \"$1\" --log \"$2\" -b FR11 -b FR12 -b FR13 -b FR14 "
                          "| head -c 0",
                          cliBinary(), device.portPath(), logPath});
    ASSERT_TRUE(pipeline.waitForFinished(20000));
    const QByteArray heard = device.receive(300);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QStringList> records = readCsv(QString::fromUtf8(log.readAll()));
    ASSERT_GE(heard.size(), 4);
    EXPECT_EQ(records.size() - 1, heard.size() / 4) << "a telegram that went out has no row";
    // Four presses make 16 bytes, so fewer means that at least the last one was never sent. The
    // exit code tells nothing here, since sh reports that of head.
    EXPECT_LT(heard.size(), 16) << "the run went on with nobody reading";
    EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
}

TEST_F(CommandLineOnOwnLine, ClosedStandardDescriptorsTakeNoFileOfTheRun)
{
    // All three closed, and standard output alone, which the next file opened would take.
    for (const char *closing : {"<&- >&- 2>&-", ">&-"}) {
        SCOPED_TRACE(closing);
        const QString logPath = runtime.filePath("closed.csv");
        // Both passes use one path; without this, rows from the first could pass for rows of the
        // second.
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
        // The header and one row each for FR11 and FR12.
        ASSERT_EQ(records.size(), 3) << content.toStdString();
        // A stray line of other output in the log would parse as a record with a different number
        // of fields.
        for (const QStringList &record : records)
            EXPECT_EQ(record.size(), ExchangeLog::columns().size());
        EXPECT_EQ(device.receive(200), QByteArray("FR11FR12"));
    }

    // The log to standard output with standard output closed: nowhere to go.
    QProcess toClosed;
    // exec puts the program in the shell's place, so the exit code read below is its own.
    toClosed.start(
        "sh", {"-c", "exec \"$0\" -p \"$1\" -b FR11 --log - >&-", cliBinary(), device.portPath()});
    ASSERT_TRUE(toClosed.waitForFinished(20000));
    EXPECT_EQ(toClosed.exitCode(), 5);
    EXPECT_TRUE(QString::fromUtf8(toClosed.readAllStandardError()).contains("it is closed"));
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
        QProcess process;
        // The second "sh" fills $0, which leaves "$@" to start at the program's path. An ignored
        // signal stays ignored across exec, and exec keeps the process id, so kill reaches the
        // program itself.
        process.start("sh", {"-c", row.shell, "sh", cliBinary(), "-p", device.portPath(), "-b",
                             "FR11", "--count", "1000", "--every", "150", "-q"});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_EQ(hear(1).size(), 4);
        ::kill(pid_t(process.processId()), row.ignored);
        // Two further telegrams after the ignored signal prove that the run went on. At 150 ms
        // apart, 1000 presses take about 150 s, so an end within the 10 s wait below comes from
        // the second signal.
        EXPECT_EQ(hear(2).size(), 8) << "the run ended on a signal its shell ignored";
        ::kill(pid_t(process.processId()), row.stop);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + row.stop);
        // Takes what was still sent off the line, so that the next run starts counting from
        // nothing.
        device.receive(300);
    }

    // Two stop signals at once: the one that came first wins, whatever their numbers.
    QProcess process;
    process.start(cliBinary(), {"-p", device.portPath(), "-b", "FR11", "--count", "1000", "--every",
                                "150", "-q"});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_EQ(hear(1).size(), 4);
    // SIGSTOP holds the process while the other two are sent, so both are pending when SIGCONT
    // lets it go on. SIGHUP went first, so 129 is expected and not 143.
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

TEST_F(CommandLineOnOwnLine, SignalAtStartUpEndsTheRunWithItsStatusNotByDefaultAction)
{
    QProcess process;
    process.start(cliBinary(),
                  {"-p", device.portPath(), "-b", "FR11", "--log", runtime.filePath("early.csv")});
    ASSERT_TRUE(process.waitForStarted());
    // Before its handler is in place a SIGTERM would kill the process by default action, so the
    // signal waits until the mask shows it caught.
    while (process.state() == QProcess::Running && !catches(process.processId(), SIGTERM))
        QThread::usleep(100);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    // The time is printed for the reader of the test's output; no limit is checked.
    std::printf("exit %lld ms after a SIGTERM at start-up\n",
                static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "it died of the signal";
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(lockFilesLeftFor(device.portPath()), QStringList());
    device.receive(300);
}

TEST_F(CommandLineOnOwnLine, StopWhileALongDataSheetIsReadEndsTheRunWithNothingSent)
{
    // A hundred thousand telegrams, each with its rule: a second or two to read.
    QFile sheet(runtime.filePath("long.sheet"));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    QByteArray text;
    for (int i = 0; i < 100000; ++i) {
        // Counts in base 26 with four letters, 17576 being 26 cubed: 27 gives AABB and 99999 gives
        // FRYD. Four letters reach 456976 names, so no telegram repeats.
        const QByteArray telegram = QByteArray(1, char('A' + i / 17576 % 26)) +
                                    char('A' + i / 676 % 26) + char('A' + i / 26 % 26) +
                                    char('A' + i % 26);
        text += telegram + "=+021.47 | match [+-]\\d{3}\\.\\d{2} within 20ms\n";
    }
    sheet.write(text);
    sheet.close();
    QProcess process;
    process.start(cliBinary(), {"-p", device.portPath(), "--check", sheet.fileName()});
    ASSERT_TRUE(process.waitForStarted());
    // The signal goes out as soon as it can be caught, while the long sheet still keeps the
    // program busy.
    while (process.state() == QProcess::Running && !catches(process.processId(), SIGTERM))
        QThread::usleep(100);
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(process.readAllStandardError().contains("stopped by SIGTERM"));
    EXPECT_EQ(device.receive(300), QByteArray()) << "a telegram went out after the stop";
}

TEST_F(CommandLineOnOwnLine, StopDuringTheExchangeEndsALongGapAndSendsNothingMore)
{
    // An hour's gap, the longest there is: a run that waited it out would never end here.
    QProcess process;
    process.start(cliBinary(),
                  {"-p", device.portPath(), "-b", "FR11", "-b", "FR12", "--gap", "3600000"});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_EQ(hear(1), QByteArray("FR11"));
    ::kill(pid_t(process.processId()), SIGINT);
    // Twenty seconds are far short of the 3600000 ms gap, so finishing in time means the pause was
    // broken off.
    ASSERT_TRUE(process.waitForFinished(20000)) << "the gap was waited out";
    EXPECT_EQ(process.exitCode(), 128 + SIGINT);
    EXPECT_EQ(device.receive(300), QByteArray()) << "a telegram went out after Ctrl-C";
}

TEST_F(CommandLineOnOwnLine, StopDuringTheLastPressLetsItFinishAndEndsTheRunAsStopped)
{
    const struct
    {
        const char *meaning;
        QStringList presses;
        int signal;
    } rows[] = {
        {"the only press, SIGTERM", {"-b", "FR11"}, SIGTERM},
        {"the only press, SIGINT", {"-b", "FR11"}, SIGINT},
        {"the last of two presses, SIGHUP", {"-b", "FR12", "-b", "FR11"}, SIGHUP},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        QProcess process;
        process.start(cliBinary(), QStringList{"-p", device.portPath()} + row.presses);
        ASSERT_TRUE(process.waitForStarted());
        // FR11 is the last telegram: once it is heard, its press waits for the answer.
        QByteArray heard;
        // The answer may come in pieces, so they are gathered until the end matches; in the last
        // row FR12 is heard first and the loop goes on to FR12FR11.
        while (!heard.endsWith("FR11") && process.state() == QProcess::Running)
            heard += device.receive(50, 10);
        ASSERT_TRUE(heard.endsWith("FR11")) << heard.toStdString();
        ::kill(pid_t(process.processId()), row.signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 128 + row.signal);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Each press is two arguments, "-b" and its telegram, so half the list is the number of
        // presses. The one argument fills both places: "after 2 of 2 presses" in the last row.
        EXPECT_TRUE(err.contains(QString("after %1 of %1 presses").arg(row.presses.size() / 2)))
            << err.toStdString();
        // The press on the line went to its end: its result line stands.
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).endsWith("???\n"));
    }
}

TEST_F(CommandLineOnOwnLine, ClosedPipeEndsTheRunWith141WhicheverOutputItFeeds)
{
    for (const char *output : {"", "--log -"}) {
        SCOPED_TRACE(*output ? output : "the result lines");
        QProcess pipeline;
        // bash and not sh, because PIPESTATUS is an array of bash's; its first entry is the status
        // of the program and not that of head.
        pipeline.start("bash", {"-c",
                                QString("\"$0\" -p \"$1\" %1 -b FR11 -b FR12 -b FR13 -b FR14 | "
                                        "head -c 0; exit ${PIPESTATUS[0]}")
                                    .arg(output),
                                cliBinary(), device.portPath()});
        ASSERT_TRUE(pipeline.waitForFinished(20000));
        // 141 is 128 + 13, the number of SIGPIPE.
        EXPECT_EQ(pipeline.exitCode(), 141) << pipeline.readAllStandardError().toStdString();
        EXPECT_LT(device.receive(300).size(), 16) << "the run went on with nobody reading";
    }
}

} // namespace
