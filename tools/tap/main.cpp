// protokoll-tap: watches a device's conversation with its own software, between the two or
// beside them on a Y-cable, and records every byte with its time.

#include "tap.h"
#include "tapoptions.h"

#include "commandline/parseerror.h"
#include "commandline/programframe.h"
#include "common/failure.h"
#include "common/printline.h"
#include "link/tcomport.h"
#include "process/stopsignals.h"
#include "records/taplog.h"
#include "servedline/heldport.h"
#include "servedline/simline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Watches as the plan says until a stop signal, or until a line goes.
int watch(const TapPlan &plan)
{
    // The log first: a run that cannot be written down opens no line.
    std::unique_ptr<TapLog> log;
    if (!plan.logPath.isEmpty()) {
        log = std::make_unique<TapLog>();
        if (const auto opened = log->open(plan.logPath); !opened)
            return endWith(opened.error());
        if (const auto written = log->writeHeaderIfNew(); !written)
            return endWith(written.error());
    }

    std::vector<HeldLine> ports;
    QList<TapEnd> ends;
    std::unique_ptr<SimLine> virtualLine;
    const bool between = plan.listen.isEmpty();
    // The virtual port's link before the device's line: a link the tap may not make is a
    // refusal of its command line, with no line opened or connected; a line that then fails
    // takes the link away again.
    if (between) {
        auto made = SimLine::virtualPortAt(plan.linkPath);
        if (!made)
            return endWith(made.error());
        virtualLine = std::move(*made);
    }
    for (const NamedLine &line : between ? QList<NamedLine>{plan.device} : plan.listen) {
        const QString &device = line.text();
        auto port = holdLine(line, plan.bitRate, plan.connectTimeoutMs, plan.tls);
        if (!port && StopSignals::received()) {
            // Stopped while a line another machine serves was being set up: nothing was
            // watched yet, and a stop ends the tap as it always does.
            printNote(QStringLiteral("stopped by %1 before %2 was set up")
                          .arg(signalName(StopSignals::received()), device));
            return int(ExitStatus::Stopped);
        }
        if (!port)
            return endWith(port.error());
        ends << TapEnd{port->fd(), device,
                       between || !ports.empty() ? Direction::Answer : Direction::Request};
        ports.push_back(std::move(*port));
    }
    if (between) {
        ends.prepend(TapEnd{virtualLine->fd(), virtualLine->portPath(), Direction::Request, 1});
        ends[1].forwardTo = 0;
    }

    const auto say = [](const QString &text) { return printNote(text); };
    say(between
            ? QStringLiteral("between %1 and %2; %3")
                  .arg(plan.device.text(), virtualLine->description(), virtualLine->servingNote())
            : QStringLiteral("beside: %1 hears the host, %2 the device")
                  .arg(plan.listen[0].text(), plan.listen[1].text()));
    const bool logOnStdout = plan.logPath == QLatin1String("-");
    Tap tap(
        ends, virtualLine.get(), plan.bitRate, qint64(plan.pauseMs) * 1'000'000, log.get(),
        logOnStdout ? Tap::Print{} : [](const QString &line) { return printLine(stdout, line); },
        say);
    const ExitStatus ending = tap.run(StopSignals::receivedFlag());
    say(tap.endText());
    return int(ending);
}

} // namespace

int main(int argc, char *argv[])
{
    return runProgram(argc, argv,
                      {"protokoll-tap", ProgramFrame::StopWaiting::InPpoll, describeTapOptions,
                       [](const QCommandLineParser &parser, const ProgramFrame &) {
                           const Expected<TapPlan, QString> plan = tapPlanOf(parser);
                           return plan ? watch(*plan) : refuseCommandLine(plan.error());
                       }});
}
