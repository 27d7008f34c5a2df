// protokoll-cli: the tool's exchange from the command line, for scripts, test rigs and ssh.

#include "cliports.h"
#include "commandbuttons.h"
#include "exchangelog.h"
#include "pressrun.h"
#include "stopsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// Longer than any sensible pause between two presses, and far inside what a timer takes.
constexpr int kMaxGapMs = 3600 * 1000;

int usageError(const QString &why)
{
    printLine(stderr, QStringLiteral("protokoll-cli: %1; see --help").arg(why));
    return int(ExitStatus::UsageError);
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // A reader that went away or a file size limit must come back as a failed write, so that
    // the run ends with its port closed and its record whole.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("protokoll-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROTOKOLL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the exchanges of the Protokoll-Test window from the command line: for each --press\n"
        "it opens the port, sends the button's telegram at 9600 bit/s 8N1, waits 100 ms, reads\n"
        "what arrived, closes the port, and prints the result line as the window shows it:\n"
        "the answer with its count, ??? for silence, or Problem.\n"
        "\n"
        "Exit status: 0 every exchange answered, 1 some were silent, 2 wrong options (nothing is\n"
        "sent), 3 some ended in Problem, 4 the port could not be opened, 5 the log could not be\n"
        "written (the run stops there); the worst one counts. SIGINT, SIGTERM and SIGHUP end\n"
        "the run after the exchange in progress, with 128 plus the signal's number."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {{QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("The port: a COM name as --list-ports shows it, or a device such as "
                        "/dev/ttyUSB0. Default: COM1."),
         QStringLiteral("COMn|DEVICE"),
         QStringLiteral("COM1")},
        {{QStringLiteral("b"), QStringLiteral("press")},
         QStringLiteral("Press a button: Btn_11 ... Btn_17, Btn_21 ... Btn_27, Btn_CL01 ... "
                        "Btn_CL03, or name it by its telegram (FR11, CL01). Repeatable; the "
                        "presses run in order."),
         QStringLiteral("button")},
        {QStringLiteral("timing"),
         QStringLiteral("Add when the answer's first and last byte arrived after the telegram "
                        "left, after a tab.")},
        {QStringLiteral("gap"),
         QStringLiteral("Pause <ms> milliseconds between presses (at most an hour)."),
         QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("log"),
         QStringLiteral("Append one CSV row per exchange to <file> (UTF-8, with a header row "
                        "when the file is new)."),
         QStringLiteral("file")},
        {QStringLiteral("list-ports"),
         QStringLiteral("Print the ports as the window would number them now: COM name, device, "
                        "description and kind, separated by tabs.")},
    });
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    const QList<PortEntry> ports = currentPorts();
    if (parser.isSet(QStringLiteral("list-ports"))) {
        for (const PortEntry &entry : ports)
            printLine(stdout, QStringList{entry.name, entry.devicePath, entry.description,
                                          kindName(entry.kind)}
                                  .join(u'\t'));
        if (!parser.isSet(QStringLiteral("press")))
            return int(ExitStatus::AllAnswered);
    }

    QList<const CommandButton *> presses;
    for (const QString &name : parser.values(QStringLiteral("press"))) {
        const CommandButton *button = findCommandButton(name);
        if (!button)
            return usageError(QStringLiteral("no button is named '%1'").arg(name));
        presses.append(button);
    }
    if (presses.isEmpty())
        return usageError(QStringLiteral("nothing to do: give --press or --list-ports"));
    bool gapOk = false;
    const int gapMs = parser.value(QStringLiteral("gap")).toInt(&gapOk);
    if (!gapOk || gapMs < 0 || gapMs > kMaxGapMs)
        return usageError(
            QStringLiteral("--gap takes a whole number of milliseconds up to %1").arg(kMaxGapMs));
    const std::optional<QString> port =
        portArgument(parser.value(QStringLiteral("port")), argc, argv);
    if (!port)
        return usageError(QStringLiteral("--port takes a COM name or the path of a device"));

    ExchangeLog log;
    const bool logging = parser.isSet(QStringLiteral("log"));
    QString logError;
    if (logging && !log.open(parser.value(QStringLiteral("log")), &logError))
        return usageError(QStringLiteral("cannot write the log %1: %2")
                              .arg(parser.value(QStringLiteral("log")), logError));
    if (logging && !log.writeHeaderIfNew(&logError)) {
        printLine(stderr, QStringLiteral("protokoll-cli: cannot write the log %1: %2; nothing "
                                         "was sent")
                              .arg(log.path(), logError));
        return int(ExitStatus::LogFailure);
    }

    StopSignals stops;
    PressOptions options;
    options.timing = parser.isSet(QStringLiteral("timing"));
    options.gapMs = gapMs;
    options.log = logging ? &log : nullptr;
    options.stops = &stops;
    const RunOutcome run = runPresses(presses, choosePort(*port, ports), options);
    if (run.stoppedBy) {
        printLine(stderr, QStringLiteral("protokoll-cli: stopped by %1 after %2 of %3 presses")
                              .arg(signalName(run.stoppedBy))
                              .arg(run.pressed)
                              .arg(presses.size()));
        return StopSignals::exitStatusFor(run.stoppedBy);
    }
    if (run.outputGone) {
        printLine(stderr, QStringLiteral("protokoll-cli: standard output is closed; stopped "
                                         "after %1 of %2 presses")
                              .arg(run.pressed)
                              .arg(presses.size()));
        return StopSignals::exitStatusFor(SIGPIPE);
    }
    return int(run.worst);
}
