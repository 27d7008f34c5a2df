#include "pressrun.h"

#include "common/escapes.h"
#include "common/printline.h"
#include "exchange/exchange.h"
#include "exchange/resultrecorder.h"
#include "process/cpupressure.h"
#include "process/stopsignals.h"
#include "records/reading.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <cstdio>

namespace {

void pause(int ms, const StopSignals &stops)
{
    if (ms <= 0 || StopSignals::received())
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QObject::connect(&stops, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
    loop.exec();
}

// The verdict of --check on an exchange: on its log row, beside its result line, which is then
// named by its telegram, as a run presses many in turn.
void judgeBy(const QMap<QByteArray, AnswerRule> &rules, PressedExchange &pressed, RunOutcome &run)
{
    const Verdict &verdict =
        pressed.verdict.emplace(judge(rules.value(pressed.record.telegram), pressed.record));
    pressed.row.verdict = verdict.text();
    if (!verdict.passed)
        run.worst =
            worse(run.worst, verdict.unsure ? ExitStatus::CheckUnsure : ExitStatus::CheckFailed);
    pressed.printed =
        escape(pressed.record.telegram) + u'\t' + pressed.resultLine + u'\t' + pressed.row.verdict;
}

// Waits until round may start: on --every's grid, counted from the first press and never
// from the round before, or after --gap. True where the round is late on its grid.
bool waitForRound(int round, const PressOptions &options, const QElapsedTimer &sinceStart,
                  const StopSignals &stops)
{
    if (round == 0)
        return false;
    if (options.everyMs <= 0) {
        pause(options.gapMs, stops);
        return false;
    }
    const qint64 left = qint64(round) * options.everyMs - sinceStart.elapsed();
    if (left <= 0)
        return true;
    pause(int(left), stops);
    return false;
}

// An exchange as the log keeps it, and what is said of it: its result line, or an open
// failure's box for stderr.
PressedExchange pressedOf(const ExchangeRecord &record, const Step &step,
                          const PressOptions &options)
{
    PressedExchange made{record, step, {}, {}, {}, {}, {}, 0};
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
    made.resultLine = options.timing && !times.isEmpty() ? row.shown + u'\t' + times : row.shown;
    made.printed = made.resultLine;
    return made;
}

// Hands the exchange to every sink in turn; false where one could not take it and the run
// ends here.
bool handOn(const PressedExchange &pressed, const QList<RecordSink *> &sinks, RunOutcome &run)
{
    for (RecordSink *sink : sinks) {
        const auto taken = sink->add(pressed);
        if (taken)
            continue;
        // A stop in the meantime decides, whatever became of the output after it.
        if ((run.stoppedBy = StopSignals::received()))
            return false;
        if (taken.error().status == ExitStatus::OutputGone) {
            run.outputGone = true;
            return false;
        }
        printNote(QStringLiteral("%1; stopping, nothing more is sent").arg(taken.error().text()));
        run.worst = worse(run.worst, taken.error().status);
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
                      const PressOptions &options, const QList<RecordSink *> &sinks)
{
    const StopSignals stops;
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
    run.asked = steps.size() * options.count;
    ShortAnswers shortAnswers;
    // The machine's load, for the verdicts: a device played beside the tester shares it.
    const CpuPressure pressure;
    QElapsedTimer sinceStart;
    for (int round = 0; round < options.count; ++round) {
        const bool late = waitForRound(round, options, sinceStart, stops);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            if (i > 0)
                pause(options.gapMs, stops);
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
            PressedExchange pressed = pressedOf(record, step, options);
            pressed.row.time = when;
            pressed.row.elapsedS = elapsedS;
            pressed.row.comName = chosen.comName;
            pressed.row.device = line.device;
            pressed.seconds = double(took.nsecsElapsed()) / 1e9;
            ++run.pressed;
            run.worst = worse(run.worst, factsOf(pressed.row.outcome).status);
            if (options.rules)
                judgeBy(*options.rules, pressed, run);
            if (!handOn(pressed, sinks, run))
                return run;
        }
    }
    // A stop during the last press let it finish, as it lets every press; the run still ends
    // as stopped, not as if it had run its course.
    run.stoppedBy = StopSignals::received();
    return run;
}
