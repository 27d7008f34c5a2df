#include "recording.h"

#include "common/escapes.h"
#include "records/csvlog.h"
#include "records/csvrecords.h"
#include "records/logcolumns.h"
#include "records/outcomes.h"
#include "records/taplog.h"

#include <cmath>

namespace {

QString noTimes()
{
    return QStringLiteral("the answer's times are none a recording can hold: each is a number "
                          "of milliseconds from 0 to an hour, the last byte's no earlier than "
                          "the first's");
}

// An answer that took longer than this after its request is no answer of a device's.
constexpr double kLongestAnswerMs = 3'600'000;

// A time after the end of a request, as a log writes it; none for a field that is no such
// time: not a number, not finite, negative, or longer than an hour.
std::optional<double> millisecondsOf(const QString &field)
{
    bool ok = false;
    const double ms = field.toDouble(&ok);
    return ok && std::isfinite(ms) && ms >= 0 && ms <= kLongestAnswerMs ? std::optional(ms)
                                                                        : std::nullopt;
}

// The fields of a log's rows by column name, each row checked against the header.
class Rows
{
public:
    static Expected<Rows, QString> of(QList<CsvRecord> records, const QStringList &needed,
                                      const QString &program)
    {
        Rows rows;
        rows.m_records = std::move(records);
        const QStringList &header = rows.m_records.first().fields;
        for (const QString &name : needed) {
            if (!header.contains(name))
                return Unexpected{
                    QStringLiteral("line 1: no column %1: not a log of %2").arg(name, program)};
        }
        for (qsizetype i = 1; i < rows.m_records.size(); ++i) {
            if (rows.m_records[i].fields.size() != header.size())
                return Unexpected{rows.lineOf(i) +
                                  QStringLiteral("%1 fields where the header has %2")
                                      .arg(rows.m_records[i].fields.size())
                                      .arg(header.size())};
        }
        return rows;
    }

    qsizetype count() const { return m_records.size() - 1; }
    // Field name of row i, counted from 1 after the header.
    QString field(qsizetype i, const QString &name) const
    {
        return m_records[i].fields[m_records.first().fields.indexOf(name)];
    }
    // "line 12: ", where row i starts in the file.
    QString lineOf(qsizetype i) const { return QStringLiteral("line %1: ").arg(m_records[i].line); }

private:
    QList<CsvRecord> m_records;
};

// Each request's answers, and the requests in the order they first came.
struct Answers
{
    QMap<QByteArray, QList<RecordedAnswer>> byRequest;
    QList<QByteArray> order;

    void add(const QByteArray &request, const RecordedAnswer &answer)
    {
        if (!byRequest.contains(request))
            order.append(request);
        byRequest[request].append(answer);
    }
};

// A row of protokoll-cli's log: the request and the answer of one exchange.
Expected<void, QString> readCliLog(const Rows &rows, Answers &answers)
{
    for (qsizetype i = 1; i <= rows.count(); ++i) {
        const QString outcome = rows.field(i, LogColumn::outcome);
        const std::optional<Outcome> ended = outcomeNamed(outcome.toUtf8());
        if (ended != Outcome::Answer && ended != Outcome::Silence)
            continue;
        const auto request = unescape(withoutFormulaGuard(rows.field(i, LogColumn::telegram)));
        if (!request || request->isEmpty())
            return Unexpected{rows.lineOf(i) + QStringLiteral("the telegram cannot be read")};
        RecordedAnswer answer;
        if (ended == Outcome::Answer) {
            const auto bytes = bytesOfHex(rows.field(i, LogColumn::answerHex));
            const auto first = millisecondsOf(rows.field(i, LogColumn::firstByteMs));
            const auto last = millisecondsOf(rows.field(i, LogColumn::lastByteMs));
            if (!bytes || bytes->isEmpty())
                return Unexpected{rows.lineOf(i) + QStringLiteral("the answer cannot be read")};
            if (!first || !last || *last < *first)
                return Unexpected{rows.lineOf(i) + noTimes()};
            answer.pieces << RecordedPiece{*first, bytes->left(1)};
            if (bytes->size() > 1)
                answer.pieces << RecordedPiece{*last, bytes->mid(1)};
        }
        answers.add(*request, answer);
    }
    return {};
}

// protokoll-tap's log: a request is the reads of one burst, and its answer every read of the
// device's until the next request begins.
Expected<void, QString> readTapLog(const Rows &rows, Answers &answers)
{
    QByteArray request;
    int requestBurst = -1;
    RecordedAnswer answer;
    for (qsizetype i = 1; i <= rows.count(); ++i) {
        const auto direction = directionNamed(rows.field(i, LogColumn::direction));
        bool burstOk = false;
        const int burst = rows.field(i, LogColumn::burst).toInt(&burstOk);
        const auto bytes = bytesOfHex(rows.field(i, LogColumn::hex));
        if (!direction || !burstOk || !bytes || bytes->isEmpty())
            return Unexpected{
                rows.lineOf(i) +
                QStringLiteral("the direction, the burst or the bytes cannot be read")};
        if (*direction == Direction::Request) {
            if (burst != requestBurst && !request.isEmpty()) {
                answers.add(request, answer);
                request.clear();
                answer = {};
            }
            requestBurst = burst;
            request += *bytes;
            continue;
        }
        // What the device said before any request answers none.
        if (request.isEmpty())
            continue;
        const auto at = millisecondsOf(rows.field(i, LogColumn::lastByteMs));
        if (!at)
            return Unexpected{rows.lineOf(i) + noTimes()};
        answer.pieces << RecordedPiece{*at, *bytes, true};
    }
    if (!request.isEmpty())
        answers.add(request, answer);
    return {};
}

} // namespace

Expected<Recording, QString> Recording::fromLog(const QString &text)
{
    auto records = csvRecords(text);
    if (!records)
        return Unexpected{records.error()};
    if (records->isEmpty())
        return Unexpected{QStringLiteral("empty: not a log of protokoll-tap or protokoll-cli")};
    const bool tapLog = records->first().fields.contains(LogColumn::direction);
    using namespace LogColumn;
    const QStringList needed =
        tapLog ? QStringList{direction, burst, hex, lastByteMs}
               : QStringList{telegram, outcome, answerHex, firstByteMs, lastByteMs};
    const auto rows = Rows::of(std::move(*records), needed,
                               tapLog ? QStringLiteral("protokoll-tap")
                                      : QStringLiteral("protokoll-cli or protokoll-tap"));
    if (!rows)
        return Unexpected{rows.error()};
    Recording recording;
    Answers answers;
    const auto read = tapLog ? readTapLog(*rows, answers) : readCliLog(*rows, answers);
    if (!read)
        return Unexpected{read.error()};
    recording.m_answers = answers.byRequest;
    recording.m_order = answers.order;
    if (recording.m_answers.isEmpty())
        return Unexpected{QStringLiteral("no request on record")};
    return recording;
}

std::optional<RecordedAnswer> Recording::nextAnswerTo(const QByteArray &request)
{
    const auto it = m_answers.constFind(request);
    if (it == m_answers.constEnd())
        return std::nullopt;
    qsizetype &next = m_next[request];
    const RecordedAnswer answer = it->at(next);
    next = (next + 1) % it->size();
    return answer;
}
