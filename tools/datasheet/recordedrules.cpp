#include "recordedrules.h"

#include <QMap>

#include <algorithm>

namespace {

QString literal(char byte)
{
    return QStringLiteral("\\x%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
}

bool isDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

bool isSign(char byte)
{
    return byte == '+' || byte == '-';
}

// Where the answer's first number stands: its sign, digits and decimals, as [start, end).
std::pair<qsizetype, qsizetype> firstNumberSpan(const QByteArray &answer)
{
    qsizetype start = 0;
    while (start < answer.size() && !isDigit(answer[start]))
        ++start;
    if (start == answer.size())
        return {0, 0};
    qsizetype end = start;
    while (end < answer.size() && isDigit(answer[end]))
        ++end;
    if (end + 1 < answer.size() && answer[end] == '.' && isDigit(answer[end + 1])) {
        end += 1;
        while (end < answer.size() && isDigit(answer[end]))
            ++end;
    }
    if (start > 0 && isSign(answer[start - 1]))
        --start;
    return {start, end};
}

// The span of the reading the answers share, where they have one at the same place and it
// moved from answer to answer: a reading is a number of its form, not the digits it happened
// to show. A number that never moved (CL02 in "CL02 OK") is part of the answer's text.
std::pair<qsizetype, qsizetype> movingReading(const QList<QByteArray> &answers)
{
    const auto span = firstNumberSpan(answers.first());
    if (span.first == span.second)
        return {0, 0};
    for (const QByteArray &answer : answers) {
        if (firstNumberSpan(answer) != span)
            return {0, 0};
    }
    const QByteArray first = answers.first().mid(span.first, span.second - span.first);
    const bool moved = std::any_of(answers.cbegin(), answers.cend(), [&](const QByteArray &a) {
        return a.mid(span.first, span.second - span.first) != first;
    });
    return moved ? span : std::pair<qsizetype, qsizetype>{0, 0};
}

// The shape the answers of one length share.
QString shapeOf(const QList<QByteArray> &answers)
{
    QString pattern;
    const qsizetype length = answers.first().size();
    const auto reading = movingReading(answers);
    for (qsizetype i = 0; i < length; ++i) {
        const char first = answers.first()[i];
        const bool same = std::all_of(answers.cbegin(), answers.cend(),
                                      [&](const QByteArray &a) { return a[i] == first; });
        const bool digits = std::all_of(answers.cbegin(), answers.cend(),
                                        [&](const QByteArray &a) { return isDigit(a[i]); });
        const bool signs = std::all_of(answers.cbegin(), answers.cend(),
                                       [&](const QByteArray &a) { return isSign(a[i]); });
        const bool inReading = i >= reading.first && i < reading.second;
        if (inReading && digits)
            pattern += QStringLiteral("\\d");
        else if (inReading && signs)
            pattern += QStringLiteral("[+-]");
        else
            pattern += same ? literal(first) : digits ? QStringLiteral("\\d") : QStringLiteral(".");
    }
    return pattern;
}

// Past this many lengths the answers keep only their span of lengths.
constexpr qsizetype kMostShapes = 16;
// The largest count a pattern's repetition takes.
constexpr qsizetype kMostRepeated = 65535;

QString lengthsOf(qsizetype shortest, qsizetype longest)
{
    return longest > kMostRepeated ? QStringLiteral(".{%1,}").arg(std::min(shortest, kMostRepeated))
                                   : QStringLiteral(".{%1,%2}").arg(shortest).arg(longest);
}

} // namespace

Expected<QList<SheetLine>, QString> rulesFromRecording(const Recording &recording,
                                                       double toleranceMs)
{
    QList<SheetLine> lines;
    for (const QByteArray &request : recording.requests()) {
        QMap<qsizetype, QList<QByteArray>> byLength;
        double latestMs = 0;
        QByteArray example;
        for (const RecordedAnswer &answer : recording.answersTo(request)) {
            QByteArray bytes;
            for (const RecordedPiece &piece : answer.pieces) {
                bytes += piece.bytes;
                latestMs = std::max(latestMs, piece.atMs);
            }
            if (bytes.isEmpty())
                continue;
            byLength[bytes.size()].append(bytes);
            if (example.isEmpty())
                example = bytes;
        }
        if (byLength.isEmpty())
            continue;
        QStringList shapes;
        if (byLength.size() > kMostShapes) {
            shapes << lengthsOf(byLength.firstKey(), byLength.lastKey());
        } else {
            for (const QList<QByteArray> &answers : std::as_const(byLength))
                shapes << shapeOf(answers);
        }
        SheetLine line;
        line.telegram = request;
        line.answer = example;
        line.rule.pattern = wholeAnswerPattern(shapes.join(u'|'));
        if (!line.rule.pattern->isValid())
            return Unexpected{
                QStringLiteral("the answers recorded to %1 make no rule: %2")
                    .arg(QString::fromLatin1(request), line.rule.pattern->errorString())};
        line.rule.latestMs = latestMs + toleranceMs;
        lines.append(line);
    }
    return lines;
}
