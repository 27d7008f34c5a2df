// protokoll-cli: the tool's exchange from the command line, for scripts, test rigs and ssh.

#include "checksink.h"
#include "clioptions.h"
#include "cliports.h"
#include "commandline/parseerror.h"
#include "commandline/programframe.h"
#include "common/printline.h"
#include "logsink.h"
#ifdef PROTOKOLL_SHEET_AND_PLOT
#include "plotsink.h"
#include "sheetsink.h"
#endif
#include "pressrun.h"
#include "process/standardstreams.h"
#include "process/stopsignals.h"
#include "resultlines.h"

#include <QCommandLineParser>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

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

// The run's outputs, in the order each exchange reaches them: the files first, so that whatever
// becomes of the output, a telegram that went out is on file; what is said of it last.
std::vector<std::unique_ptr<RecordSink>> sinksFor(const CliPlan &plan,
                                                  [[maybe_unused]] const ChosenPort &chosen,
                                                  const StandardStreams &streams)
{
    const bool logIsOutput = plan.logPath == QLatin1String("-");
    std::vector<std::unique_ptr<RecordSink>> sinks;
#ifdef PROTOKOLL_SHEET_AND_PLOT
    if (!plan.plotPath.isEmpty())
        sinks.push_back(
            std::make_unique<PlotSink>(plan.plotPath, plan.port.text(), chosen.comName));
#endif
    if (!plan.logPath.isEmpty())
        sinks.push_back(std::make_unique<LogSink>(plan.logPath, streams.outputWasClosed));
    if (plan.presses.rules) {
        QList<QByteArray> planned;
        for (const Step &step : plan.steps)
            planned.append(step.button ? telegramOf(*step.button) : step.bytes);
        // Beside the result lines; after the log's rows on stderr, where they are the output.
        FILE *table = plan.quiet ? nullptr : logIsOutput ? stderr : stdout;
        sinks.push_back(std::make_unique<CheckSink>(
            CheckSink::Settings{plan.port.text(), plan.checkPath, plan.junitPath, table}, planned));
    }
#ifdef PROTOKOLL_SHEET_AND_PLOT
    if (!plan.sheetPath.isEmpty())
        sinks.push_back(std::make_unique<SheetSink>(plan.sheetPath));
#endif
    sinks.push_back(
        std::make_unique<ResultLines>(!plan.quiet && !logIsOutput, plan.presses.everyMs));
    return sinks;
}

// What is left to do once the presses have run: every output finished, and the status the
// run ends with.
int finishRun(const RunOutcome &run, const QList<RecordSink *> &sinks)
{
    ExitStatus status = run.worst;
    for (RecordSink *sink : sinks) {
        if (const auto finished = sink->finish(run); !finished)
            status = worse(status, ExitStatus(endWith(finished.error())));
    }
    if (run.stoppedBy) {
        printNote(QStringLiteral("stopped by %1 after %2 of %3 presses")
                      .arg(signalName(run.stoppedBy))
                      .arg(run.pressed)
                      .arg(run.asked));
        if (const QString note = unwrittenOutputNote(); !note.isEmpty())
            printNote(note);
        return StopSignals::exitStatusFor(run.stoppedBy);
    }
    if (run.outputGone) {
        printNote(QStringLiteral("standard output is closed; stopped "
                                 "after %1 of %2 presses")
                      .arg(run.pressed)
                      .arg(run.asked));
        return int(ExitStatus::OutputGone);
    }
    return int(status);
}

// The presses of the plan, with their outputs, from the first check to the exit status.
int pressAll(const CliPlan &plan, const QList<PortEntry> &ports, const StandardStreams &streams)
{
    const ChosenPort chosen = choosePort(plan.port, ports);
    const std::vector<std::unique_ptr<RecordSink>> owned = sinksFor(plan, chosen, streams);
    QList<RecordSink *> sinks;
    for (const auto &sink : owned) {
        if (const auto opened = sink->open(); !opened)
            return endWith(opened.error());
        sinks.append(sink.get());
    }
    return finishRun(runPresses(plan.steps, chosen, plan.presses, sinks), sinks);
}

// What the command line asks for: the lists, then the presses.
int runCommandLine(const QCommandLineParser &parser, const RawArguments &raw,
                   const StandardStreams &streams)
{
    const auto plan = planOf(parser, raw);
    if (!plan)
        return refusePlan(plan.error(), QStringLiteral("anything was sent"),
                          StopSignals::exitStatusFor);
    if (plan->listButtons) {
        for (const QString &line : buttonTable())
            printLine(stdout, line);
    }
    // Numbering the ports takes a millisecond or two of a one-shot press. A device path needs
    // the list only for the COM name that its log rows carry.
    const bool portsNeeded = plan->listPorts || plan->port.comNumber() || !plan->logPath.isEmpty();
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
