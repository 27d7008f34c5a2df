#include "pressrun.h"

#include "checkreport.h"
#include "common/escapes.h"
#include "exchange/exchange.h"
#include "exchange/resultrecorder.h"
#include "exchangesheet.h"
#include "process/stopsignals.h"
#include "records/exchangelog.h"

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

// The verdict of --check on an exchange: on its log row, in the report, beside its result line.
QString judged(const ExchangeRecord &record, double seconds, const PressOptions &options,
               LogRow &row, RunOutcome &run, const QString &out)
{
    const Verdict verdict = judge(options.rules->value(record.telegram), record);
    row.verdict = verdict.text();
    if (options.report)
        options.report->add(record.telegram, verdict, record.line.timing().lastByteMs, seconds,
                            out.isEmpty() ? row.verdict : out + u'\t' + row.verdict);
    if (!verdict.passed)
        run.worst =
            worse(run.worst, verdict.unsure ? ExitStatus::CheckUnsure : ExitStatus::CheckFailed);
    // Named by its telegram: a run presses many, in turn.
    return escape(record.telegram) + u'\t' + out + u'\t' + row.verdict;
}

} // namespace

RunOutcome runPresses(const QList<Step> &steps, const ChosenPort &chosen,
                      const PressOptions &options)
{
    const RunPort line =
        portFor(chosen, options.connectTimeoutMs, [](const QString &text) { printNote(text); });
    ResultRecorder recorder;
    Exchange exchange(*line.port, recorder);

    RunOutcome run;
    run.devicePath = line.device;
    QString lastOpenFailure;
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
        for (qsizetype i = 0; i < steps.size(); ++i) {
            if (i > 0)
                pause(options.gapMs, options.stops);
            if ((run.stoppedBy = StopSignals::received()))
                return run;
            // The run's time counts from its first press, which is at 0 exactly.
            const bool firstPress = !sinceStart.isValid();
            if (firstPress)
                sinceStart.start();
            if (i == 0) {
                ++run.rounds;
                run.lateRounds += late ? 1 : 0;
            }
            const Step &step = steps[i];
            LogRow row;
            row.time = QDateTime::currentDateTime();
            row.elapsedS = firstPress ? 0.0 : double(sinceStart.nsecsElapsed()) / 1e9;
            row.comName = chosen.comName;
            row.device = line.device;
            QString out;
            QString err;
            QElapsedTimer took;
            took.start();
            const ExchangeRecord record =
                step.button ? exchange.record(*step.button)
                            : exchange.record(step.bytes, options.discardBeforeSend);
            // What counts as a reading: a quantity button's answer, or one to a --send that
            // runs as the quantity buttons do; a command's answer is its reply.
            const bool reading = step.button
                                     ? step.button->request == CommandButton::Request::Quantity
                                     : !options.discardBeforeSend;
            row.telegram = record.telegram;
            row.outcome = record.outcome;
            const ResultLine &line = record.line;
            if (record.outcome == Outcome::OpenFailure) {
                // What the window shows in its error box; its result line stays empty.
                row.message = record.openFailure->message;
                row.detail = record.openFailure->detail;
                err = record.openFailure->text();
            } else {
                if (record.outcome == Outcome::Answer)
                    row.count = line.count();
                else if (record.outcome == Outcome::Silence)
                    row.count = 0;
                // A line that failed keeps what the device had sent by then.
                row.answer = record.problem ? record.arrivedBeforeProblem : line.answerBytes();
                if (reading)
                    row.value = firstNumberIn(row.answer);
                row.shown = line.displayText();
                row.firstByteMs = line.timing().firstByteMs;
                row.lastByteMs = line.timing().lastByteMs;
                if (record.problem) {
                    // The window shows the line alone; here the reason goes beside it.
                    row.message = record.problem->message;
                    row.detail = record.problem->detail;
                    printNote(QStringLiteral("Problem: ") + record.problem->text());
                }
                const QString times = line.timingText();
                out = options.timing && !times.isEmpty() ? row.shown + u'\t' + times : row.shown;
            }
            ++run.pressed;
            run.worst = worse(run.worst, factsOf(row.outcome).status);
            if (options.rules)
                out = judged(record, double(took.nsecsElapsed()) / 1e9, options, row, run, out);
            if (options.readings) {
                bool isNumber = false;
                const double value = row.value.toDouble(&isNumber);
                const QString series = step.button
                                           ? QStringLiteral("%1/%2 %3")
                                                 .arg(step.button->caption)
                                                 .arg(step.button->column)
                                                 .arg(QString::fromLatin1(row.telegram))
                                           : QStringLiteral("send %1").arg(escape(row.telegram));
                options.readings->append({series, row.elapsedS, row.outcome,
                                          isNumber ? std::optional<double>(value) : std::nullopt});
            }
            // The record comes first: whatever happens to the output, a telegram that went out
            // is on file.
            if (const auto logged =
                    options.log ? options.log->append(row) : Expected<void, Failure>();
                !logged) {
                // A stop in the meantime decides, whatever became of the output after it.
                if ((run.stoppedBy = StopSignals::received()))
                    return run;
                if (options.log->readerGone()) {
                    run.outputGone = true;
                    return run;
                }
                printNote(QStringLiteral("%1; stopping, nothing more is sent")
                              .arg(logged.error().text()));
                run.worst = worse(run.worst, logged.error().status);
                return run;
            }
            // A run of presses on a port that is not there says so once, not at every press.
            if (options.sheet)
                options.sheet->append(row);
            if (!err.isEmpty() && err == lastOpenFailure)
                ++run.repeatedOpenFailures;
            else if (!err.isEmpty())
                printNote(err);
            lastOpenFailure = err;
            if (options.resultLines && !printLine(stdout, out)) {
                run.stoppedBy = StopSignals::received();
                run.outputGone = !run.stoppedBy;
                return run;
            }
        }
    }
    // A stop during the last press let it finish, as it lets every press; the run still ends
    // as stopped, not as if it had run its course.
    run.stoppedBy = StopSignals::received();
    return run;
}
