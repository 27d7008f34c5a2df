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

// The shape the answers of one length share.
QString shapeOf(const QList<QByteArray> &answers)
{
    QString pattern;
    const qsizetype length = answers.first().size();
    for (qsizetype i = 0; i < length; ++i) {
        const char first = answers.first()[i];
        const bool same = std::all_of(answers.cbegin(), answers.cend(),
                                      [&](const QByteArray &a) { return a[i] == first; });
        const bool digits = std::all_of(answers.cbegin(), answers.cend(),
                                        [&](const QByteArray &a) { return isDigit(a[i]); });
        pattern += same ? literal(first) : digits ? QStringLiteral("\\d") : QStringLiteral(".");
    }
    return pattern;
}

} // namespace

QList<SheetLine> rulesFromRecording(const Recording &recording, double toleranceMs)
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
        for (const QList<QByteArray> &answers : std::as_const(byLength))
            shapes << shapeOf(answers);
        SheetLine line;
        line.telegram = request;
        line.answer = example;
        line.rule.pattern = wholeAnswerPattern(shapes.join(u'|'));
        line.rule.latestMs = latestMs + toleranceMs;
        lines.append(line);
    }
    return lines;
}
