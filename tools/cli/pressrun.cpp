#include "pressrun.h"

#include "checkreport.h"
#include "common/escapes.h"
#include "exchange/exchange.h"
#include "exchange/resultrecorder.h"
#include "exchangesheet.h"
#include "process/cpupressure.h"
#include "process/stopsignals.h"
#include "records/exchangelog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QSet>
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

// Waits until round may start: on --every's grid, counted from the first press and never
// from the round before, or after --gap. True where the round is late on its grid.
bool waitForRound(int round, const PressOptions &options, const QElapsedTimer &sinceStart)
{
    if (round == 0)
        return false;
    if (options.everyMs <= 0) {
        pause(options.gapMs, options.stops);
        return false;
    }
    const qint64 left = qint64(round) * options.everyMs - sinceStart.elapsed();
    if (left <= 0)
        return true;
    pause(int(left), options.stops);
    return false;
}

// An exchange as the log keeps it, and what is said of it: its result line, and an open
// failure's box for stderr.
struct PressRecord
{
    LogRow row;
    QString out;
    QString openFailure;
};

PressRecord recordOf(const ExchangeRecord &record, const Step &step, const PressOptions &options)
{
    PressRecord made;
    LogRow &row = made.row;
    row.telegram = record.telegram;
    row.outcome = record.outcome;
    if (record.outcome == Outcome::OpenFailure) {
        // What the window shows in its error box; its result line stays empty.
        row.message = record.openFailure->message;
        row.detail = record.openFailure->detail;
        made.openFailure = record.openFailure->text();
        return made;
    }
    const ResultLine &line = record.line;
    if (record.outcome == Outcome::Answer || record.outcome == Outcome::Cut)
        row.count = line.count();
    else if (record.outcome == Outcome::Silence)
        row.count = 0;
    // A line that failed keeps what the device had sent by then.
    row.answer = record.problem ? record.arrivedBeforeProblem : line.answerBytes();
    // What counts as a reading: a quantity button's answer, or one to a --send that runs as
    // the quantity buttons do; a command's answer is its reply.
    // A Problem's bytes are what came before the line failed, and a cut answer's may be only
    // its start: neither is an answer to read a value from.
    const bool reading = step.button ? step.button->request == CommandButton::Request::Quantity
                                     : !options.discardBeforeSend;
    if (reading && record.outcome == Outcome::Answer)
        row.value = firstNumberIn(row.answer);
    row.shown = line.displayText();
    row.firstByteMs = line.timing().firstByteMs;
    row.lastByteMs = line.timing().lastByteMs;
    row.roundTripMs = line.timing().roundTripMs;
    if (record.problem) {
        // The window shows the line alone; here the reason goes beside it.
        row.message = record.problem->message;
        row.detail = record.problem->detail;
        printNote(QStringLiteral("Problem: ") + record.problem->text());
    }
    const QString times = line.timingText();
    made.out = options.timing && !times.isEmpty() ? row.shown + u'\t' + times : row.shown;
    return made;
}

// The reading of an exchange for the plot, in the series of its button or telegram.
Reading readingOf(const Step &step, const LogRow &row)
{
    bool isNumber = false;
    const double value = row.value.toDouble(&isNumber);
    const QString series = step.button ? QStringLiteral("%1/%2 %3")
                                             .arg(step.button->caption)
                                             .arg(step.button->column)
                                             .arg(QString::fromLatin1(row.telegram))
                                       : QStringLiteral("send %1").arg(escape(row.telegram));
    return {series, row.elapsedS, row.outcome,
            isNumber ? std::optional<double>(value) : std::nullopt};
}

// The row in the log and the sheet, before anything is said of it: whatever happens to the
// output, a telegram that went out is on file. False where the run ends here.
bool keep(const LogRow &row, const PressOptions &options, RunOutcome &run)
{
    if (const auto logged = options.log ? options.log->append(row) : Expected<void, Failure>();
        !logged) {
        // A stop in the meantime decides, whatever became of the output after it.
        if ((run.stoppedBy = StopSignals::received()))
            return false;
        if (options.log->readerGone()) {
            run.outputGone = true;
            return false;
        }
        printNote(QStringLiteral("%1; stopping, nothing more is sent").arg(logged.error().text()));
        run.worst = worse(run.worst, logged.error().status);
        return false;
    }
    if (options.sheet)
        options.sheet->append(row);
    return true;
}

// The result line, and an open failure's box once for a run of presses on a port that is
// not there. False where nobody reads the result lines any more.
bool say(const PressRecord &made, const PressOptions &options, QString &lastOpenFailure,
         RunOutcome &run)
{
    if (!made.openFailure.isEmpty() && made.openFailure == lastOpenFailure)
        ++run.repeatedOpenFailures;
    else if (!made.openFailure.isEmpty())
        printNote(made.openFailure);
    lastOpenFailure = made.openFailure;
    if (options.resultLines && !printLine(stdout, made.out)) {
        run.stoppedBy = StopSignals::received();
        run.outputGone = !run.stoppedBy;
        return false;
    }
    return true;
}

// Bytes that went missing, as far as the run can tell: a program that has the line open where
// the guard may not look (another user's) reads part of an answer away, and what is left can
// read as a good answer. Said once a telegram, when its answer is shorter than its last one.
class ShortAnswers
{
public:
    void look(const ExchangeRecord &record)
    {
        if (record.outcome != Outcome::Answer)
            return;
        const qsizetype length = record.line.count();
        const qsizetype before = m_lastLength.value(record.telegram, 0);
        m_lastLength.insert(record.telegram, length);
        if (length >= before || m_said.contains(record.telegram))
            return;
        m_said.insert(record.telegram);
        printNote(QStringLiteral("the answer to %1 has %2 bytes where the one before had %3: "
                                 "another program that has the line open may have read the "
                                 "rest")
                      .arg(escape(record.telegram))
                      .arg(length)
                      .arg(before));
    }

private:
    QHash<QByteArray, qsizetype> m_lastLength;
    QSet<QByteArray> m_said;
};

} // namespace

RunOutcome runPresses(const QList<Step> &steps, const ChosenPort &chosen,
                      const PressOptions &options)
{
    const RunPort line = portFor(chosen, options.connectTimeoutMs, options.tls,
                                 [](const QString &text) { printNote(text); });
    ResultRecorder recorder;
    // The wait sleeps between its looks at the clock, woken by the device's bytes or by a tick
    // each millisecond, instead of spinning as the window's does: an exchange costs the
    // processor next to nothing, and fifty lines pressed at once need no fifty cores.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    const WaitSources sleeping{GetTickCount,
                               [] {
                                   QCoreApplication::processEvents(QEventLoop::AllEvents |
                                                                   QEventLoop::WaitForMoreEvents);
                               },
                               1};
    Exchange exchange(*line.port, recorder, sleeping);
    exchange.setAnswerWaitMs(quint32(options.waitMs));

    RunOutcome run;
    run.devicePath = line.device;
    QString lastOpenFailure;
    ShortAnswers shortAnswers;
    // The machine's load, for the verdicts: a device played beside the tester shares it.
    const CpuPressure pressure;
    QElapsedTimer sinceStart;
    for (int round = 0; round < options.count; ++round) {
        const bool late = waitForRound(round, options, sinceStart);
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
            const QDateTime when = QDateTime::currentDateTime();
            const double elapsedS = firstPress ? 0.0 : double(sinceStart.nsecsElapsed()) / 1e9;
            QElapsedTimer took;
            took.start();
            tick.start();
            const std::optional<qint64> stalledBefore = pressure.someTotalUs();
            ExchangeRecord record = step.button
                                        ? exchange.record(*step.button)
                                        : exchange.record(step.bytes, options.discardBeforeSend);
            const std::optional<qint64> stalledAfter = pressure.someTotalUs();
            tick.stop();
            if (stalledBefore && stalledAfter)
                record.machineHeldUpMs = double(*stalledAfter - *stalledBefore) / 1000;
            // An open that a stop cut short sent nothing: no exchange took place, and the run
            // ends as stopped with nothing said of it.
            if (record.outcome == Outcome::OpenFailure && StopSignals::received()) {
                run.stoppedBy = StopSignals::received();
                return run;
            }
            shortAnswers.look(record);
            PressRecord made = recordOf(record, step, options);
            made.row.time = when;
            made.row.elapsedS = elapsedS;
            made.row.comName = chosen.comName;
            made.row.device = line.device;
            ++run.pressed;
            run.worst = worse(run.worst, factsOf(made.row.outcome).status);
            if (options.rules)
                made.out = judged(record, double(took.nsecsElapsed()) / 1e9, options, made.row, run,
                                  made.out);
            if (options.readings)
                options.readings->append(readingOf(step, made.row));
            if (!keep(made.row, options, run) || !say(made, options, lastOpenFailure, run))
                return run;
        }
    }
    // A stop during the last press let it finish, as it lets every press; the run still ends
    // as stopped, not as if it had run its course.
    run.stoppedBy = StopSignals::received();
    return run;
}
