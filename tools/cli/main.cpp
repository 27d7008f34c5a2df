// protokoll-cli: the tool's exchange from the command line, for scripts, test rigs and ssh.

#include "clioptions.h"
#include "cliports.h"
#include "commandline/parseerror.h"
#include "exchangelog.h"
#include "exchangesheet.h"
#include "pressrun.h"
#include "process/standardstreams.h"
#include "process/stopsignals.h"
#include "process/systemerror.h"
#include "readingplot.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int usageError(const QString &why)
{
    printLine(stderr, QStringLiteral("protokoll-cli: %1; see --help").arg(why));
    return int(ExitStatus::UsageError);
}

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
// and its folder takes a file.
bool plotPossible(const QString &path, QString *error)
{
    if (!QFileInfo(plotterPath()).isExecutable()) {
        *error = QStringLiteral("cannot draw the plot %1: its helper %2 is missing")
                     .arg(path, plotterPath());
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::access(folder.constData(), W_OK | X_OK) != 0) {
        *error = QStringLiteral("cannot write the plot %1: %2").arg(path, systemText(errno));
        return false;
    }
    return true;
}

bool drawPlot(const QList<Reading> &readings, const QString &title, const QString &path,
              QString *error)
{
    const QString plotter = plotterPath();
    QProcess plot;
    plot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    plot.start(plotter, {path});
    if (!plot.waitForStarted()) {
        *error = QStringLiteral("cannot start %1").arg(plotter);
        return false;
    }
    plot.write(readingsAsText(readings, title));
    plot.closeWriteChannel();
    if (!plot.waitForFinished(60000) || plot.exitStatus() != QProcess::NormalExit ||
        plot.exitCode() != 0) {
        *error = QStringLiteral("%1 failed").arg(plotter);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const StandardStreams streams = openClosedStandardStreams();
    StopSignals::install();
    // A reader that went away or a file size limit must come back as a failed write, so that
    // the run ends with its port closed and its record whole.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("protokoll-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROTOKOLL_VERSION));

    QCommandLineParser parser;
    describeOptions(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parseErrorOf(parser));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    QString why;
    const std::optional<CliPlan> plan = planOf(parser, RawArguments(argc, argv), &why);
    if (!plan)
        return usageError(why);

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
    if (plan->steps.isEmpty())
        return int(ExitStatus::AllAnswered);

    if (!plan->plotPath.isEmpty() && !plotPossible(plan->plotPath, &why))
        return usageError(why);
    if (plan->logPath == QLatin1String("-") && streams.outputWasClosed) {
        printLine(stderr, QStringLiteral("protokoll-cli: cannot write the log to standard output: "
                                         "it is closed; nothing was sent"));
        return int(ExitStatus::LogFailure);
    }
    ExchangeLog log;
    QString logError;
    if (!plan->logPath.isEmpty() && !log.open(plan->logPath, &logError))
        return usageError(
            QStringLiteral("cannot write the log %1: %2").arg(plan->logPath, logError));
    if (!plan->logPath.isEmpty() && !log.writeHeaderIfNew(&logError)) {
        if (log.readerGone())
            return StopSignals::exitStatusFor(SIGPIPE);
        printLine(stderr, QStringLiteral("protokoll-cli: cannot write the log %1: %2; nothing "
                                         "was sent")
                              .arg(log.path(), logError));
        return int(ExitStatus::LogFailure);
    }

    ExchangeSheet sheet;
    if (!plan->sheetPath.isEmpty()) {
        if (const auto begun = sheet.begin(plan->sheetPath); !begun)
            return usageError(QStringLiteral("cannot write the spreadsheet %1: %2")
                                  .arg(plan->sheetPath, begun.error()));
    }

    StopSignals stops;
    QList<Reading> readings;
    PressOptions options;
    options.count = plan->count;
    options.everyMs = plan->everyMs;
    options.gapMs = plan->gapMs;
    options.discardBeforeSend = plan->discardBeforeSend;
    options.timing = plan->timing;
    options.resultLines = !plan->quiet && plan->logPath != QLatin1String("-");
    options.log = plan->logPath.isEmpty() ? nullptr : &log;
    options.sheet = plan->sheetPath.isEmpty() ? nullptr : &sheet;
    options.readings = plan->plotPath.isEmpty() ? nullptr : &readings;
    options.stops = &stops;
    const ChosenPort chosen = choosePort(plan->port, ports);
    const QDateTime started = QDateTime::currentDateTime();
    const RunOutcome run = runPresses(plan->steps, chosen, options);

    if (run.lateRounds > 0) {
        printLine(stderr, QStringLiteral("protokoll-cli: %1 of %2 rounds started late: the round "
                                         "before took longer than --every %3")
                              .arg(run.lateRounds)
                              .arg(run.rounds)
                              .arg(plan->everyMs));
    }
    if (run.repeatedOpenFailures > 0)
        printLine(stderr, QStringLiteral("protokoll-cli: the port could not be opened for %1 "
                                         "more presses, as above")
                              .arg(run.repeatedOpenFailures));
    bool sheetFailed = false;
    if (!plan->sheetPath.isEmpty()) {
        if (const auto written = sheet.finish(); !written) {
            printLine(stderr, QStringLiteral("protokoll-cli: cannot write the spreadsheet %1: %2")
                                  .arg(plan->sheetPath, written.error()));
            sheetFailed = true;
        }
    }
    QString plotError;
    bool plotFailed = false;
    const QString device = run.devicePath.isEmpty() ? plan->port : run.devicePath;
    const QString where = chosen.comName.isEmpty() || chosen.comName == device
                              ? device
                              : QStringLiteral("%1 (%2)").arg(chosen.comName, device);
    const QString title = QStringLiteral("protokoll-cli on %1, %2")
                              .arg(where, started.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    if (!plan->plotPath.isEmpty() && !drawPlot(readings, title, plan->plotPath, &plotError)) {
        printLine(stderr, QStringLiteral("protokoll-cli: cannot draw the plot %1: %2")
                              .arg(plan->plotPath, plotError));
        plotFailed = true;
    }
    const qsizetype asked = plan->steps.size() * plan->count;
    if (run.stoppedBy) {
        printLine(stderr, QStringLiteral("protokoll-cli: stopped by %1 after %2 of %3 presses")
                              .arg(signalName(run.stoppedBy))
                              .arg(run.pressed)
                              .arg(asked));
        if (const QString note = unwrittenOutputNote(); !note.isEmpty())
            printLine(stderr, QStringLiteral("protokoll-cli: ") + note);
        return StopSignals::exitStatusFor(run.stoppedBy);
    }
    if (run.outputGone) {
        printLine(stderr, QStringLiteral("protokoll-cli: standard output is closed; stopped "
                                         "after %1 of %2 presses")
                              .arg(run.pressed)
                              .arg(asked));
        return StopSignals::exitStatusFor(SIGPIPE);
    }
    return int(plotFailed || sheetFailed ? worse(run.worst, ExitStatus::LogFailure) : run.worst);
}
