#include "pressrun.h"

#include "ecomport.h"
#include "exchange.h"
#include "exchangelog.h"
#include "resultrecorder.h"
#include "tcomport.h"
#include "telegram.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace {

void pause(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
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

Status statusOf(LogRow::Outcome outcome)
{
    switch (outcome) {
    case LogRow::Outcome::Answer:
        return AllAnswered;
    case LogRow::Outcome::Silence:
        return Silence;
    case LogRow::Outcome::Problem:
        return Problem;
    case LogRow::Outcome::OpenFailure:
        break;
    }
    return OpenFailure;
}

// The order of how bad an outcome is; the exit status is the worst of the run's.
int severity(Status status)
{
    switch (status) {
    case AllAnswered:
        return 0;
    case Silence:
        return 1;
    case Problem:
        return 2;
    case OpenFailure:
    case UsageError:
        break;
    }
    return 3;
}

} // namespace

void printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

Status runPresses(const QList<const CommandButton *> &presses, const ChosenPort &chosen,
                  const PressOptions &options)
{
    TComPort port(chosen.table);
    port.setPort(chosen.name);
    ResultRecorder recorder;
    Exchange exchange(port, recorder);

    Status worst = AllAnswered;
    for (qsizetype i = 0; i < presses.size(); ++i) {
        if (i > 0)
            pause(options.gapMs);
        const CommandButton &button = *presses[i];
        LogRow row;
        row.time = QDateTime::currentDateTime();
        row.comName = chosen.comName;
        row.device = port.devicePath();
        try {
            if (button.request == CommandButton::Request::Quantity) {
                row.telegram = quantityTelegram(button.name);
                exchange.quantityRequest(button.name);
            } else {
                row.telegram = commandTelegram(button.caption);
                exchange.commandRequest(button.caption);
            }
            const ResultLine &line = recorder.line();
            row.outcome = outcomeOf(line);
            if (line.kind() == ResultLine::Kind::Answer)
                row.count = line.count();
            else if (line.kind() == ResultLine::Kind::Silence)
                row.count = 0;
            row.answer = line.answerBytes();
            row.shown = line.displayText();
            row.firstByteMs = line.timing().firstByteMs;
            row.lastByteMs = line.timing().lastByteMs;
            const QString times = line.timingText();
            printLine(stdout,
                      options.timing && !times.isEmpty() ? row.shown + u'\t' + times : row.shown);
        } catch (const EComPort &error) {
            // What the window shows in its error box; its result line stays empty.
            row.outcome = LogRow::Outcome::OpenFailure;
            row.message = error.message();
            row.detail = error.detail();
            printLine(stderr, error.detail().isEmpty() ? error.message()
                                                       : error.message() + u'\n' + error.detail());
            printLine(stdout, QString());
        }
        if (options.log && !options.log->append(row))
            printLine(stderr, QStringLiteral("protokoll-cli: cannot write the log"));
        const Status status = statusOf(row.outcome);
        if (severity(status) > severity(worst))
            worst = status;
    }
    return worst;
}
