// protokoll-cli: the tool's exchange from the command line, for scripts, test rigs and ssh.

#include "checkreport.h"
#include "clioptions.h"
#include "cliports.h"
#include "commandline/parseerror.h"
#include "commandline/programframe.h"
#include "exchangesheet.h"
#include "pressrun.h"
#include "process/standardstreams.h"
#include "process/stopsignals.h"
#include "readingtext.h"
#include "records/exchangelog.h"
#include "records/logpath.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void listPorts(const QList<PortEntry> &ports)
{
    QList<QStringList> rows;
    for (const PortEntry &entry : ports) {
        rows.append({entry.name, entry.devicePath, entry.description, kindName(entry.kind),
                     entry.adapter.usbId, entry.adapter.serialNumber, entry.adapter.driver,
                     entry.adapter.latencyTimerMs
                         ? QStringLiteral("%1 ms").arg(*entry.adapter.latencyTimerMs)
                         : QString()});
    }
    // Scripts read tab-separated columns, the first four as they always were; a person at a
    // terminal gets a header and columns that line up.
    if (!::isatty(STDOUT_FILENO)) {
        for (const QStringList &row : std::as_const(rows))
            printLine(stdout, row.join(u'\t'));
        return;
    }
    rows.prepend({QStringLiteral("COM"), QStringLiteral("device"), QStringLiteral("description"),
                  QStringLiteral("kind"), QStringLiteral("usb id"), QStringLiteral("serial"),
                  QStringLiteral("driver"), QStringLiteral("latency timer")});
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        printLine(stdout, line.trimmed());
    }
}

// The plot is drawn by protokoll-plot, which brings Qt's GUI library along: next to this
// program in the build tree, else where it is installed.
QString plotterPath()
{
    const QString besideUs =
        QCoreApplication::applicationDirPath() + QStringLiteral("/protokoll-plot");
    return QFileInfo(besideUs).isExecutable() ? besideUs : QStringLiteral(PROTOKOLL_PLOT_BINARY);
}

// Whether the plot can be drawn at all, asked before anything is sent: its helper is there,
// and the file may be written by the rules of every file a run writes whole.
Expected<void, Failure> plotPossible(const QString &path)
{
    if (!QFileInfo(plotterPath()).isExecutable())
        return failed(ExitStatus::UsageError,
                      QStringLiteral("cannot draw the plot %1: its helper %2 is missing")
                          .arg(path, plotterPath()));
    if (const auto may = mayWriteWholeFile(path); !may)
        return failed(ExitStatus::UsageError,
                      QStringLiteral("cannot write the plot %1: %2").arg(path, may.error()));
    return {};
}

Expected<void, Failure> drawPlot(const QList<Reading> &readings, const QString &title,
                                 const QString &path)
{
    const QString plotter = plotterPath();
    const auto plotFailed = [&](const QString &why) {
        return failed(ExitStatus::LogFailure,
                      QStringLiteral("cannot draw the plot %1: %2").arg(path, why));
    };
    QProcess plot;
    plot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    plot.start(plotter, {path});
    if (!plot.waitForStarted())
        return plotFailed(QStringLiteral("cannot start %1").arg(plotter));
    plot.write(readingsAsText(readings, title));
    plot.closeWriteChannel();
    if (!plot.waitForFinished(60000) || plot.exitStatus() != QProcess::NormalExit ||
        plot.exitCode() != 0)
        return plotFailed(QStringLiteral("%1 failed").arg(plotter));
    return {};
}

// The records a run keeps, checked and opened before anything is sent: the status the run
// ends with where one cannot be had.
std::optional<int> openRecords(const CliPlan &plan, const StandardStreams &streams,
                               ExchangeLog &log, ExchangeSheet &sheet)
{
    if (!plan.plotPath.isEmpty()) {
        if (const auto possible = plotPossible(plan.plotPath); !possible)
            return refuseCommandLine(possible.error().text());
    }
    if (plan.logPath == QLatin1String("-") && streams.outputWasClosed) {
        printNote(QStringLiteral("cannot write the log to standard output: "
                                 "it is closed; nothing was sent"));
        return int(ExitStatus::LogFailure);
    }
    if (!plan.logPath.isEmpty()) {
        if (const auto opened = log.open(plan.logPath); !opened)
            return refuseCommandLine(opened.error().text());
        if (const auto written = log.writeHeaderIfNew(); !written) {
            if (log.readerGone())
                return StopSignals::exitStatusFor(SIGPIPE);
            printNote(QStringLiteral("%1; nothing was sent").arg(written.error().text()));
            return int(written.error().status);
        }
    }
    if (!plan.junitPath.isEmpty()) {
        if (const auto may = mayWriteWholeFile(plan.junitPath); !may)
            return refuseCommandLine(QStringLiteral("cannot write the JUnit report %1: %2")
                                         .arg(plan.junitPath, may.error()));
    }
    if (!plan.sheetPath.isEmpty()) {
        if (const auto begun = sheet.begin(plan.sheetPath); !begun)
            return refuseCommandLine(QStringLiteral("cannot write the spreadsheet %1: %2")
                                         .arg(plan.sheetPath, begun.error()));
    }
    return std::nullopt;
}

// The check's table, and its JUnit report; false when the report could not be written.
bool reportCheck(const CliPlan &plan, const CheckReport &report, const QString &port,
                 const QDateTime &started)
{
    if (!plan.quiet) {
        // Beside the result lines; after the log's rows on stderr, where they are the output.
        FILE *to = plan.logPath == QLatin1String("-") ? stderr : stdout;
        for (const QString &line : report.summary())
            printLine(to, line);
    }
    if (plan.junitPath.isEmpty())
        return true;
    const auto written =
        writeWholeFile(plan.junitPath, report.junit(port, started, plan.checkPath));
    if (!written)
        printNote(QStringLiteral("cannot write the JUnit report %1: %2")
                      .arg(plan.junitPath, written.error()));
    return bool(written);
}

// What is left to do once the presses have run: the late rounds and the repeated failures
// said, the sheet and the plot written, and the status the run ends with.
int finishRun(const CliPlan &plan, const RunOutcome &run, const QString &title,
              ExchangeSheet &sheet, const QList<Reading> &readings)
{
    if (run.lateRounds > 0) {
        printNote(QStringLiteral("%1 of %2 rounds started late: the round "
                                 "before took longer than --every %3")
                      .arg(run.lateRounds)
                      .arg(run.rounds)
                      .arg(plan.everyMs));
    }
    if (run.repeatedOpenFailures > 0)
        printNote(QStringLiteral("the port could not be opened for %1 "
                                 "more presses, as above")
                      .arg(run.repeatedOpenFailures));
    bool recordFailed = false;
    if (!plan.sheetPath.isEmpty()) {
        if (sheet.cutCells() > 0) {
            printNote(QStringLiteral("%1 cells of the spreadsheet were cut "
                                     "at the 32767 characters a cell holds; the log "
                                     "keeps them whole")
                          .arg(sheet.cutCells()));
        }
        if (const auto written = sheet.finish(); !written) {
            printNote(QStringLiteral("cannot write the spreadsheet %1: %2")
                          .arg(plan.sheetPath, written.error()));
            recordFailed = true;
        }
    }
    if (!plan.plotPath.isEmpty()) {
        if (const auto drawn = drawPlot(readings, title, plan.plotPath); !drawn) {
            printNote(drawn.error().text());
            recordFailed = true;
        }
    }
    const qsizetype asked = plan.steps.size() * plan.count;
    if (run.stoppedBy) {
        printNote(QStringLiteral("stopped by %1 after %2 of %3 presses")
                      .arg(signalName(run.stoppedBy))
                      .arg(run.pressed)
                      .arg(asked));
        if (const QString note = unwrittenOutputNote(); !note.isEmpty())
            printNote(note);
        return StopSignals::exitStatusFor(run.stoppedBy);
    }
    if (run.outputGone) {
        printNote(QStringLiteral("standard output is closed; stopped "
                                 "after %1 of %2 presses")
                      .arg(run.pressed)
                      .arg(asked));
        return StopSignals::exitStatusFor(SIGPIPE);
    }
    return int(recordFailed ? worse(run.worst, ExitStatus::LogFailure) : run.worst);
}

// The plot's title: the port as named, with the device it stands for, and the start.
QString plotTitle(const CliPlan &plan, const ChosenPort &chosen, const RunOutcome &run,
                  const QDateTime &started)
{
    const QString device = run.devicePath.isEmpty() ? plan.port : run.devicePath;
    const QString where = chosen.comName.isEmpty() || chosen.comName == device
                              ? device
                              : QStringLiteral("%1 (%2)").arg(chosen.comName, device);
    return QStringLiteral("protokoll-cli on %1, %2")
        .arg(where, started.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// The presses of the plan, with their records, from the first check to the exit status.
int pressAll(const CliPlan &plan, const QList<PortEntry> &ports, const StandardStreams &streams)
{
    ExchangeLog log;
    ExchangeSheet sheet;
    if (const auto refused = openRecords(plan, streams, log, sheet))
        return *refused;
    StopSignals stops;
    QList<Reading> readings;
    PressOptions options;
    options.count = plan.count;
    options.everyMs = plan.everyMs;
    options.gapMs = plan.gapMs;
    options.waitMs = plan.waitMs;
    options.connectTimeoutMs = plan.connectTimeoutMs;
    options.tls = plan.tls;
    options.discardBeforeSend = plan.discardBeforeSend;
    options.timing = plan.timing;
    options.resultLines = !plan.quiet && plan.logPath != QLatin1String("-");
    options.log = plan.logPath.isEmpty() ? nullptr : &log;
    options.sheet = plan.sheetPath.isEmpty() ? nullptr : &sheet;
    options.readings = plan.plotPath.isEmpty() ? nullptr : &readings;
    options.stops = &stops;
    CheckReport report;
    if (!plan.checkPath.isEmpty()) {
        options.rules = &plan.rules;
        options.report = &report;
        QList<QByteArray> planned;
        for (const Step &step : plan.steps)
            planned.append(step.button ? telegramOf(*step.button) : step.bytes);
        report.setPlanned(planned);
    }
    const ChosenPort chosen = choosePort(plan.port, ports);
    const QDateTime started = QDateTime::currentDateTime();
    RunOutcome run = runPresses(plan.steps, chosen, options);
    if (run.stoppedBy) {
        report.setStopped(QStringLiteral("stopped by %1 after %2 of %3 presses")
                              .arg(signalName(run.stoppedBy))
                              .arg(run.pressed)
                              .arg(plan.steps.size() * plan.count));
    }
    if (!plan.checkPath.isEmpty() && !run.outputGone &&
        !reportCheck(plan, report, run.devicePath.isEmpty() ? plan.port : run.devicePath, started))
        run.worst = worse(run.worst, ExitStatus::LogFailure);
    return finishRun(plan, run, plotTitle(plan, chosen, run, started), sheet, readings);
}

// What the command line asks for: the lists, then the presses.
int runCommandLine(const QCommandLineParser &parser, const RawArguments &raw,
                   const StandardStreams &streams)
{
    const auto plan = planOf(parser, raw);
    // A stop while the files were read ends the run as stopped, with nothing sent.
    if (!plan && StopSignals::received()) {
        printNote(QStringLiteral("stopped by %1 before anything was sent")
                      .arg(signalName(StopSignals::received())));
        return StopSignals::exitStatusFor(StopSignals::received());
    }
    if (!plan)
        return refuseCommandLine(plan.error());
    if (plan->listButtons) {
        for (const QString &line : buttonTable())
            printLine(stdout, line);
    }
    // Numbering the ports takes a millisecond or two of a one-shot press. A device path needs
    // the list only for the COM name that its log rows carry.
    const bool portsNeeded = plan->listPorts || portNumber(plan->port) || !plan->logPath.isEmpty();
    const QList<PortEntry> ports = portsNeeded ? currentPorts() : QList<PortEntry>();
    if (plan->listPorts)
        listPorts(ports);
    return plan->steps.isEmpty() ? int(ExitStatus::AllAnswered) : pressAll(*plan, ports, streams);
}

} // namespace

int main(int argc, char *argv[])
{
    return runProgram(argc, argv,
                      {"protokoll-cli", ProgramFrame::StopWaiting::InEventLoop, describeOptions,
                       [](const QCommandLineParser &parser, const ProgramFrame &frame) {
                           return runCommandLine(parser, frame.rawArguments(), frame.streams());
                       }});
}
