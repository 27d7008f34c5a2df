#include "pressrun.h"

#include "exchange/exchange.h"
#include "exchange/resultrecorder.h"
#include "exchange/telegram.h"
#include "exchangelog.h"
#include "link/ecomport.h"
#include "link/tcomport.h"
#include "process/stopsignals.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace {

void pause(int ms, const StopSignals *stops)
{
    if (ms <= 0 || StopSignals::received())
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    if (stops)
        QObject::connect(stops, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
    loop.exec();
}

LogRow::Outcome outcomeOf(const ResultLine &line)
{
    switch (line.kind()) {
    case ResultLine::Kind::Answer:
        return LogRow::Outcome::Answer;
    case ResultLine::Kind::Silence:
        return LogRow::Outcome::Silence;
    case ResultLine::Kind::Problem:
    case ResultLine::Kind::Empty:
        break;
    }
    return LogRow::Outcome::Problem;
}

ExitStatus statusOf(LogRow::Outcome outcome)
{
    switch (outcome) {
    case LogRow::Outcome::Answer:
        return ExitStatus::AllAnswered;
    case LogRow::Outcome::Silence:
        return ExitStatus::Silence;
    case LogRow::Outcome::Problem:
        return ExitStatus::Problem;
    case LogRow::Outcome::OpenFailure:
        break;
    }
    return ExitStatus::OpenFailure;
}

} // namespace

namespace {

Reading::Kind readingKindOf(const LogRow &row)
{
    switch (row.outcome) {
    case LogRow::Outcome::Answer:
        return row.value.isEmpty() ? Reading::Kind::Answer : Reading::Kind::Value;
    case LogRow::Outcome::Silence:
        return Reading::Kind::Silence;
    case LogRow::Outcome::Problem:
        return Reading::Kind::Problem;
    case LogRow::Outcome::OpenFailure:
        break;
    }
    return Reading::Kind::OpenFailure;
}

} // namespace

RunOutcome runPresses(const QList<const CommandButton *> &presses, const ChosenPort &chosen,
                      const PressOptions &options)
{
    TComPort port(chosen.table);
    port.setPort(chosen.portSetting);
    ResultRecorder recorder;
    Exchange exchange(port, recorder);

    RunOutcome run;
    QElapsedTimer sinceStart;
    for (int round = 0; round < options.count; ++round) {
        bool late = false;
        if (round > 0 && options.everyMs > 0) {
            // The grid is counted from the first press, never from the round before.
            const qint64 due = qint64(round) * options.everyMs;
            const qint64 left = due - sinceStart.elapsed();
            if (left > 0)
                pause(int(left), options.stops);
            else
                late = true;
        } else if (round > 0) {
            pause(options.gapMs, options.stops);
        }
        for (qsizetype i = 0; i < presses.size(); ++i) {
            if (i > 0)
                pause(options.gapMs, options.stops);
            if ((run.stoppedBy = StopSignals::received()))
                return run;
            if (!sinceStart.isValid())
                sinceStart.start();
            if (i == 0) {
                ++run.rounds;
                run.lateRounds += late ? 1 : 0;
            }
            const CommandButton &button = *presses[i];
            LogRow row;
            row.time = QDateTime::currentDateTime();
            row.elapsedS = double(sinceStart.nsecsElapsed()) / 1e9;
            row.comName = chosen.comName;
            row.device = port.devicePath();
            row.telegram = telegramOf(button);
            QString out;
            QString err;
            try {
                exchange.request(button);
                const ResultLine &line = recorder.line();
                row.outcome = outcomeOf(line);
                if (line.kind() == ResultLine::Kind::Answer)
                    row.count = line.count();
                else if (line.kind() == ResultLine::Kind::Silence)
                    row.count = 0;
                row.answer = line.answerBytes();
                // Only a quantity request's answer is a reading; a command's is its reply.
                if (button.request == CommandButton::Request::Quantity)
                    row.value = firstNumberIn(row.answer);
                row.shown = line.displayText();
                row.firstByteMs = line.timing().firstByteMs;
                row.lastByteMs = line.timing().lastByteMs;
                const QString times = line.timingText();
                out = options.timing && !times.isEmpty() ? row.shown + u'\t' + times : row.shown;
            } catch (const EComPort &error) {
                // What the window shows in its error box; its result line stays empty.
                row.outcome = LogRow::Outcome::OpenFailure;
                row.message = error.message();
                row.detail = error.detail();
                err = QStringLiteral("protokoll-cli: ") +
                      (error.detail().isEmpty() ? error.message()
                                                : error.message() + u'\n' + error.detail());
            }
            ++run.pressed;
            run.worst = worse(run.worst, statusOf(row.outcome));
            if (options.readings) {
                options.readings->append({QStringLiteral("%1/%2 %3")
                                              .arg(button.caption)
                                              .arg(button.column)
                                              .arg(QString::fromLatin1(row.telegram)),
                                          row.elapsedS, readingKindOf(row), row.value.toDouble()});
            }
            // The record comes first: whatever happens to the output, a telegram that went out
            // is on file.
            QString logError;
            if (options.log && !options.log->append(row, &logError)) {
                if (options.log->readerGone()) {
                    run.outputGone = true;
                    return run;
                }
                printLine(stderr, QStringLiteral("protokoll-cli: cannot write the log %1: %2; "
                                                 "stopping, nothing more is sent")
                                      .arg(options.log->path(), logError));
                run.worst = worse(run.worst, ExitStatus::LogFailure);
                return run;
            }
            if (!err.isEmpty())
                printLine(stderr, err);
            if (options.resultLines && !printLine(stdout, out)) {
                run.outputGone = true;
                return run;
            }
        }
    }
    return run;
}
