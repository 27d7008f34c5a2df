// protokoll-tap: watches a device's conversation with its own software, between the two or
// beside them on a Y-cable, and records every byte with its time.

#include "tap.h"
#include "tapoptions.h"

#include "commandline/parseerror.h"
#include "commandline/printline.h"
#include "link/tcomport.h"
#include "process/standardstreams.h"
#include "process/stopsignals.h"
#include "records/taplog.h"
#include "sim/heldport.h"
#include "sim/simline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Exit statuses beside the ones a run ends with (Tap::Ending).
constexpr int kUsageError = 2;  // nothing was opened
constexpr int kOpenFailure = 4; // as protokoll-cli's
constexpr int kLogFailure = 5;

int fail(int status, const QString &why)
{
    printLine(stderr, QStringLiteral("protokoll-tap: ") + why);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    StopSignals::install();
    StopSignals::blockOutsideWaits();
    // A reader that went away or a file size limit must come back as a failed write, so that
    // the run ends with the line let go and the log whole.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("protokoll-tap"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROTOKOLL_VERSION));

    QCommandLineParser parser;
    describeTapOptions(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(kUsageError, parseErrorOf(parser) + QStringLiteral("; see --help"));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const Expected<TapPlan, QString> plan = tapPlanOf(parser);
    if (!plan)
        return fail(kUsageError, plan.error() + QStringLiteral("; see --help"));

    // The log first: a run that cannot be written down opens no line.
    QString error;
    std::unique_ptr<TapLog> log;
    if (!plan->logPath.isEmpty()) {
        log = std::make_unique<TapLog>();
        if (!log->open(plan->logPath, &error))
            return fail(kUsageError,
                        QStringLiteral("cannot write the log %1: %2").arg(plan->logPath, error));
        if (!log->writeHeaderIfNew(&error))
            return fail(kLogFailure,
                        QStringLiteral("cannot write the log %1: %2").arg(log->path(), error));
    }

    std::vector<std::unique_ptr<TComPort>> ports;
    QList<TapEnd> ends;
    std::unique_ptr<SimLine> virtualLine;
    const bool between = !plan->devicePath.isEmpty();
    for (const QString &device : between ? QStringList{plan->devicePath} : plan->listen) {
        auto port = openHeldPort(device, plan->bitRate, &error);
        if (!port)
            return fail(kOpenFailure, error);
        ends << TapEnd{port->handle(), device,
                       between || !ports.empty() ? Direction::Answer : Direction::Request};
        ports.push_back(std::move(port));
    }
    if (between) {
        QString linkPath = plan->linkPath;
        if (linkPath.isEmpty())
            linkPath = SimLine::defaultLinkPath(&error);
        if (linkPath.isEmpty() || !SimLine::prepareFolderOf(linkPath, &error))
            return fail(kUsageError, error);
        virtualLine = SimLine::createVirtual(linkPath, &error);
        if (!virtualLine)
            return fail(kUsageError, error);
        ends.prepend(TapEnd{virtualLine->fd(), virtualLine->portPath(), Direction::Request, 1});
        ends[1].forwardTo = 0;
    }

    const auto say = [](const QString &text) {
        return printLine(stderr, QStringLiteral("protokoll-tap: ") + text);
    };
    say(between ? QStringLiteral("between %1 and %2; %3")
                      .arg(plan->devicePath, virtualLine->description(), virtualLine->servingNote())
                : QStringLiteral("beside: %1 hears the host, %2 the device")
                      .arg(plan->listen[0], plan->listen[1]));
    const bool logOnStdout = plan->logPath == QLatin1String("-");
    Tap tap(
        ends, virtualLine.get(), plan->bitRate, qint64(plan->pauseMs) * 1'000'000, log.get(),
        logOnStdout ? Tap::Print{} : [](const QString &line) { return printLine(stdout, line); },
        say);
    const Tap::Ending ending = tap.run(StopSignals::receivedFlag());
    say(tap.endText());
    return int(ending);
}
