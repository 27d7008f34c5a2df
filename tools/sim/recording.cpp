/*
 * Turns the text of a log into lists of answers keyed by request bytes, and deals them out again
 * one at a time. fromLog finds its columns by name, checks row by row and gives up at the first
 * row it cannot use, so a Recording is complete or not made. nextAnswerTo then reads those lists
 * and moves a position kept for each request, so asking for one request does not disturb the turn
 * of another.
 */
#include "recording.h"

#include "commandline/csvrecords.h"
#include "commandline/escapes.h"
#include "records/csvlog.h"

namespace {

// The order counts: fromLog picks cells by position in this list, column[0] being the telegram and
// column[4] the last byte's time.
const QStringList kNeeded = {QStringLiteral("telegram"), QStringLiteral("outcome"),
                             QStringLiteral("answer_hex"), QStringLiteral("first_byte_ms"),
                             QStringLiteral("last_byte_ms")};

// The log keeps a text cell from starting a formula with a leading apostrophe.
QString withoutFormulaGuard(const QString &field)
{
    // '=1+2 becomes =1+2, while 'abc and a lone apostrophe stay as they are.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    return field.size() > 1 && field.front() == u'\'' && formulaStarts.contains(field[1])
               ? field.mid(1)
               : field;
}

} // namespace

Expected<Recording, QString> Recording::fromLog(const QString &text)
{
    const auto records = csvRecords(text);
    if (!records)
        return Unexpected{records.error()};
    if (records->isEmpty())
        return Unexpected{QStringLiteral("empty: not a log of protokoll-cli")};
    const QStringList &header = records->first();
    QList<qsizetype> column;
    for (const QString &name : kNeeded) {
        column << header.indexOf(name);
        if (column.last() < 0)
            return Unexpected{
                QStringLiteral("line 1: no column %1: not a log of protokoll-cli").arg(name)};
    }
    Recording recording;
    for (qsizetype i = 1; i < records->size(); ++i) {
        const QStringList &row = records->at(i);
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        // Column positions come from the header; equal lengths keep every row[column[n]] below in
        // range.
        if (row.size() != header.size())
            return Unexpected{where + QStringLiteral("%1 fields where the header has %2")
                                          .arg(row.size())
                                          .arg(header.size())};
        const QString outcome = row[column[1]];
        if (outcome != QLatin1String("answer") && outcome != QLatin1String("silence"))
            continue;
        const auto request = unescape(withoutFormulaGuard(row[column[0]]));
        if (!request || request->isEmpty())
            return Unexpected{where + QStringLiteral("the telegram cannot be read")};
        // A silence keeps these defaults: no bytes, both times 0.
        RecordedAnswer answer;
        if (outcome == QLatin1String("answer")) {
            const auto bytes = bytesOfHex(row[column[2]]);
            bool firstOk = false;
            bool lastOk = false;
            answer.firstByteMs = row[column[3]].toDouble(&firstOk);
            answer.lastByteMs = row[column[4]].toDouble(&lastOk);
            // Equal times pass, as for an answer of one byte; 12.5 then 10.0 is refused.
            if (!bytes || bytes->isEmpty() || !firstOk || !lastOk ||
                answer.lastByteMs < answer.firstByteMs || answer.firstByteMs < 0)
                return Unexpected{where + QStringLiteral("the answer or its times cannot be read")};
            answer.bytes = *bytes;
        }
        // A list is made only to be appended to, so none is empty; nextAnswerTo's at() and modulo
        // depend on that.
        recording.m_answers[*request].append(answer);
    }
    if (recording.m_answers.isEmpty())
        return Unexpected{QStringLiteral("no answer or silence on record")};
    return recording;
}

std::optional<RecordedAnswer> Recording::nextAnswerTo(const QByteArray &request)
{
    const auto it = m_answers.constFind(request);
    if (it == m_answers.constEnd())
        return std::nullopt;
    // Starts at 0 when a request is first asked for; with three answers it runs 0, 1, 2, 0.
    qsizetype &next = m_next[request];
    const RecordedAnswer answer = it->at(next);
    next = (next + 1) % it->size();
    return answer;
}
