#include "verdict.h"

#include "records/reading.h"

#include <QRegularExpressionMatch>

namespace {

QString milliseconds(double ms)
{
    return QString::number(ms, 'f', 2) + QStringLiteral(" ms");
}

// The answer's reading, as protokoll-cli's log reads it.
std::optional<double> readingOf(const QByteArray &answer)
{
    bool isNumber = false;
    const double value = firstNumberIn(answer).toDouble(&isNumber);
    return isNumber ? std::optional<double>(value) : std::nullopt;
}

// The longest start of text that can still begin a match: where the answer parts from the
// pattern. A start that can begin a match has every shorter start begin one too, so the
// longest is found by halving: a few matches however long the answer. Each look takes the
// first way that reaches the end of the start, and never looks on for a complete match: that
// search is what runs into the match limit on a pattern such as (a|a)*b, and a start given up
// there would read as one that cannot begin a match.
qsizetype partingAt(const QRegularExpression &pattern, const QString &text)
{
    const auto canBegin = [&](qsizetype n) {
        const auto match = pattern.match(QStringView(text).left(n), 0,
                                         QRegularExpression::PartialPreferFirstMatch);
        return match.hasMatch() || match.hasPartialMatch();
    };
    qsizetype good = 0; // the empty start begins every match that can be had
    qsizetype bad = text.size() + 1;
    while (bad - good > 1) {
        const qsizetype middle = good + (bad - good) / 2;
        (canBegin(middle) ? good : bad) = middle;
    }
    return good;
}

Verdict failed(const QString &reason)
{
    return {false, reason};
}

} // namespace

QString Verdict::text() const
{
    return passed   ? QStringLiteral("passed")
           : unsure ? QStringLiteral("unsure: ") + reason
                    : QStringLiteral("failed: ") + reason;
}

Verdict judge(const AnswerRule &rule, const ExchangeRecord &record)
{
    switch (record.outcome) {
    case Outcome::OpenFailure:
        return failed(QStringLiteral("the port could not be opened"));
    case Outcome::Problem:
        return failed(QStringLiteral("Problem: the line failed during the exchange"));
    case Outcome::Silence:
        return failed(QStringLiteral("silence: no answer within the wait"));
    case Outcome::Cut: {
        // What was read may be the start of a good answer: not the device's failure.
        Verdict unsure = failed(QStringLiteral("cut by the end of the wait: the device was still "
                                               "answering (its last byte %1 came %2)")
                                    .arg(ResultLine::answer(record.line.answerBytes(),
                                                            int(record.line.answerBytes().size()))
                                             .displayText(),
                                         milliseconds(*record.line.timing().lastByteMs)));
        unsure.unsure = true;
        return unsure;
    }
    case Outcome::Answer:
        break;
    }
    const QByteArray answer = record.line.answerBytes();
    const ReplyTiming timing = record.line.timing();
    if (rule.pattern) {
        const QString text = QString::fromLatin1(answer);
        const auto match = rule.pattern->match(text);
        if (!match.hasMatch()) {
            const qsizetype at = partingAt(*rule.pattern, text);
            const QString shown = ResultLine::answer(answer, int(answer.size())).displayText();
            return failed(at >= text.size()
                              ? QStringLiteral("pattern not matched: %1 ends before the pattern "
                                               "does")
                                    .arg(shown)
                              : QStringLiteral("pattern not matched: %1 parts from it at byte %2 "
                                               "(0x%3)")
                                    .arg(shown)
                                    .arg(at + 1)
                                    .arg(quint8(answer[at]), 2, 16, QLatin1Char('0')));
        }
    }
    // A last byte past the bound by no more than the tester was held up meanwhile may have
    // come in time: the verdict is then the tester's, not the device's.
    QString lateWithin;
    if (rule.latestMs && timing.lastByteMs && *timing.lastByteMs > *rule.latestMs) {
        const double past = *timing.lastByteMs - *rule.latestMs;
        const QString late =
            QStringLiteral("the last byte came after %1, %2 past the bound of %3%4")
                .arg(milliseconds(*timing.lastByteMs), milliseconds(past),
                     milliseconds(*rule.latestMs), adapterDelayNote(timing));
        const bool machineHeldUp = record.machineHeldUpMs && past <= *record.machineHeldUpMs;
        if (past > record.testerHeldUpMs && !machineHeldUp)
            return failed(QStringLiteral("late: ") + late);
        lateWithin = past <= record.testerHeldUpMs
                         ? QStringLiteral("%1, but the tester was held up %2 ms meanwhile")
                               .arg(late)
                               .arg(record.testerHeldUpMs)
                         : QStringLiteral("%1, but the machine kept tasks waiting for a "
                                          "processor %2 meanwhile")
                               .arg(late, milliseconds(*record.machineHeldUpMs));
    }
    if (rule.range) {
        const auto reading = readingOf(answer);
        if (!reading)
            return failed(QStringLiteral("out of range: the answer holds no reading"));
        if (*reading < rule.range->first || *reading > rule.range->second)
            return failed(QStringLiteral("out of range: %1 is not within %2..%3")
                              .arg(*reading)
                              .arg(rule.range->first)
                              .arg(rule.range->second));
    }
    if (!lateWithin.isEmpty())
        return {false, lateWithin, true};
    return {true, {}};
}
