/*
 * Gathers the verdict of each exchange under its telegram and turns the tallies into a text table
 * and a JUnit document. Each add updates one entry of m_telegrams, while m_order remembers the
 * order in which telegrams first came, which the map, sorted by key, does not. summary and junit
 * only read these tallies. The planned telegrams and the word that the run was stopped shape the
 * JUnit document alone, so both must be set before junit is called. Texts and reply times are kept
 * up to fixed limits, with plain counters beside them for what was left out.
 */
#include "checkreport.h"

#include "common/escapes.h"

#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// Picks the value of the nearest rank, p times the last index, rounded half up. Of 10 values, p
// 0.5 gives 4.5 + 0.5 = 5, the upper of the two middle ones, and p 0.95 gives 8.55 + 0.5, cut to
// 9, the largest. The values must not be empty: size() - 1 is unsigned and would wrap round.
double percentile(std::vector<double> values, double p)
{
    // Sorts its own copy, taken by value, so the caller's sample keeps its order.
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// No values give a dash, which also keeps percentile from being called with nothing to index.
QString ms(const std::vector<double> &values, double p)
{
    return values.empty() ? QStringLiteral("-") : QString::number(percentile(values, p), 'f', 2);
}

// The first few of a test case's failures or errors, each an element, the last one counting
// the rest.
void writeFirstFew(QXmlStreamWriter &out, const QString &element, const QString &type,
                   const CheckReport::FirstFew &messages, const QString &counted)
{
    // The kept texts stop at a limit while the count goes on, so a count above this size tells how
    // many were left out. With 13 failures and 10 kept, the tenth element carries "and 3 more
    // failures".
    const qsizetype shown = messages.kept.size();
    for (qsizetype i = 0; i < shown; ++i) {
        out.writeStartElement(element);
        out.writeAttribute(QStringLiteral("message"), messages.kept[i]);
        out.writeAttribute(QStringLiteral("type"), type);
        // Text may follow only after both attributes: the stream writer takes attributes right
        // after the start tag and not later.
        if (i + 1 == shown && messages.count > shown)
            out.writeCharacters(
                QStringLiteral("and %1 more %2").arg(messages.count - shown).arg(counted));
        out.writeEndElement();
    }
}

} // namespace

// Exchanges must be added in the order they ran: the number in a failure's text is the running
// count over all telegrams. The third exchange of the run reads "exchange 3" even where it is its
// telegram's first.
void CheckReport::add(const QByteArray &telegram, const Verdict &verdict,
                      std::optional<double> lastByteMs, double seconds, const QString &resultLine)
{
    // Asked before the operator[] below, which inserts the telegram; after it the answer would be
    // yes and m_order would stay empty.
    if (!m_telegrams.contains(telegram))
        m_order.append(telegram);
    // Makes a zeroed entry for a new telegram. The reference holds for the rest of the method, as
    // nothing more is inserted into the map.
    Telegram &t = m_telegrams[telegram];
    ++t.total;
    ++m_exchanges;
    t.seconds += seconds;
    // One exchange lands in exactly one of the three, with passed asked first, so passed, unsure
    // and failures add up to total.
    if (verdict.passed)
        ++t.passed;
    else if (verdict.unsure)
        t.unsure.add(QStringLiteral("exchange %1: %2").arg(m_exchanges).arg(verdict.reason),
                     kFailuresShown);
    else
        t.failures.add(QStringLiteral("exchange %1: %2").arg(m_exchanges).arg(verdict.reason),
                       kFailuresShown);
    // An exchange without a last byte counts in total but not among the times, so timesSeen may be
    // smaller than total.
    if (lastByteMs) {
        t.leastMs = std::min(t.leastMs.value_or(*lastByteMs), *lastByteMs);
        t.mostMs = std::max(t.mostMs.value_or(*lastByteMs), *lastByteMs);
        // A reservoir: every time seen has the same chance to stand in the sample.
        ++t.timesSeen;
        // Up to kTimesKept each time is appended. After that a slot is drawn from 0 to timesSeen -
        // 1 and used only if it lies within the sample, so the 200000th time enters with a chance
        // of 100000 in 200000. timesSeen must be raised before the draw, or the new time would not
        // be counted in its own odds.
        if (t.lastByteMs.size() < size_t(kTimesKept))
            t.lastByteMs.push_back(*lastByteMs);
        else if (const quint32 slot = m_random.bounded(quint32(t.timesSeen)); slot < kTimesKept)
            t.lastByteMs[slot] = *lastByteMs;
    }
    // A line of 500 characters is kept as its first 300 and an ellipsis.
    t.lines.add(resultLine.size() > kLineShownChars
                    ? resultLine.left(kLineShownChars) + QStringLiteral("…")
                    : resultLine,
                kLinesShown);
}

// Equal texts are not merged: each call counts, and each is kept while there is room.
void CheckReport::FirstFew::add(const QString &text, int limit)
{
    ++count;
    if (kept.size() < limit)
        kept << text;
}

// The least and the most exactly, the rest from the sample.
QString CheckReport::times(const Telegram &t, double p) const
{
    // Comparing a double for equality works here because the callers pass the literals 0 and 1.
    // Without any time seen both branches are passed over and ms gives the dash.
    if (p == 0 && t.leastMs)
        return QString::number(*t.leastMs, 'f', 2);
    if (p == 1 && t.mostMs)
        return QString::number(*t.mostMs, 'f', 2);
    return ms(t.lastByteMs, p);
}

// Works in two passes, since a column's width is known only once all rows are made.
QStringList CheckReport::summary() const
{
    // The header is a row like the others, so its words take part in the widths.
    QList<QStringList> rows = {{QStringLiteral("telegram"), QStringLiteral("passed"),
                                QStringLiteral("unsure"), QStringLiteral("last byte ms: min"),
                                QStringLiteral("median"), QStringLiteral("p95"),
                                QStringLiteral("max"), QStringLiteral("first failure")}};
    for (const QByteArray &telegram : m_order) {
        // Dereferenced without a check: add puts a telegram into m_order and m_telegrams together,
        // and nothing here removes one.
        const Telegram &t = *m_telegrams.constFind(telegram);
        // value(0) gives an empty text where nothing failed, while indexing would need an element.
        rows.append({escape(telegram), QStringLiteral("%1/%2").arg(t.passed).arg(t.total),
                     QString::number(t.unsure.count), times(t, 0), times(t, 0.5), times(t, 0.95),
                     times(t, 1), t.failures.kept.value(0)});
    }
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        // The last column, the failure's text, is left out and its width stays 0: nothing follows
        // it that would need lining up.
        for (qsizetype c = 0; c + 1 < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    QStringList lines;
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            // Names to the left, numbers to the right.
            line += c + 1 == row.size() ? row[c]
                    : c == 0            ? row[c].leftJustified(widths[c] + 2)
                                        : row[c].rightJustified(widths[c]) + QStringLiteral("  ");
        }
        // A row without a failure ends in the spaces after its last number; they are cut here.
        lines << line.trimmed();
    }
    return lines;
}

// Adds up the totals first, because they are attributes of the opening tags and cannot be filled
// in once the cases are written.
QByteArray CheckReport::junit(const QString &port, const QDateTime &started,
                              const QString &file) const
{
    int tests = 0;
    int failures = 0;
    // Telegrams the tester could not time, and no failure of the device's; and a run that was
    // stopped, which a CI must not show green.
    int errors = m_stopped.isEmpty() ? 0 : 1;
    double seconds = 0;
    for (const Telegram &t : m_telegrams) {
        ++tests;
        // Counts telegrams, not exchanges: ten failed exchanges of one telegram add 1.
        failures += t.failures.count == 0 ? 0 : 1;
        // The same condition decides in writeTestCase whether error elements are written, so the
        // two must change together.
        errors += t.failures.count == 0 && t.unsure.count > 0 ? 1 : 0;
        seconds += t.seconds;
    }
    // Every case the report holds is counted: the stopped run's and the telegrams not reached.
    const QList<QByteArray> skipped = notReached();
    // With 5 planned, 3 of them run and then a stop, that makes 3 + 2 + 1 = 6 tests.
    tests += int(skipped.size()) + (m_stopped.isEmpty() ? 0 : 1);
    QByteArray xml;
    QXmlStreamWriter out(&xml);
    out.setAutoFormatting(true);
    out.writeStartDocument();
    out.writeStartElement(QStringLiteral("testsuites"));
    out.writeAttribute(QStringLiteral("name"), QStringLiteral("protokoll-cli --check"));
    out.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    out.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    out.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    out.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
    out.writeStartElement(QStringLiteral("testsuite"));
    out.writeAttribute(QStringLiteral("name"), QStringLiteral("%1 against %2").arg(port, file));
    out.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    out.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    out.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    out.writeAttribute(QStringLiteral("skipped"), QString::number(skipped.size()));
    out.writeAttribute(QStringLiteral("timestamp"), started.toString(Qt::ISODate));
    out.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
    out.writeStartElement(QStringLiteral("properties"));
    QList<std::pair<QString, QString>> properties = {{QStringLiteral("port"), port},
                                                     {QStringLiteral("file"), file}};
    if (!m_stopped.isEmpty())
        properties.append({QStringLiteral("stopped"), m_stopped});
    for (const auto &[name, value] : std::as_const(properties)) {
        out.writeStartElement(QStringLiteral("property"));
        out.writeAttribute(QStringLiteral("name"), name);
        out.writeAttribute(QStringLiteral("value"), value);
        out.writeEndElement();
    }
    out.writeEndElement();
    // Cases come in the order the telegrams first ran, then the unreached ones in planned order,
    // then the stop.
    for (const QByteArray &telegram : m_order)
        writeTestCase(out, telegram);
    for (const QByteArray &telegram : skipped)
        writeNotReachedCase(out, telegram);
    if (!m_stopped.isEmpty())
        writeStoppedCase(out);
    out.writeEndElement();
    out.writeEndElement();
    out.writeEndDocument();
    return xml;
}

// A telegram's test case: its failures, or where it failed nothing the exchanges the tester
// could not time, and its counts and result lines.
void CheckReport::writeTestCase(QXmlStreamWriter &out, const QByteArray &telegram) const
{
    // The telegram must have been added before; junit passes only those of m_order.
    const Telegram &t = *m_telegrams.constFind(telegram);
    out.writeStartElement(QStringLiteral("testcase"));
    out.writeAttribute(QStringLiteral("classname"), QStringLiteral("protokoll-cli.check"));
    // The telegram alone names the case, so that a CI keeps its history run after run.
    out.writeAttribute(QStringLiteral("name"), escape(telegram));
    out.writeAttribute(QStringLiteral("time"), QString::number(t.seconds, 'f', 3));
    writeFirstFew(out, QStringLiteral("failure"), QStringLiteral("check"), t.failures,
                  QStringLiteral("failures"));
    // An exchange the tester could not time is an error of the run, not the device's
    // failure; shown only where the device failed nothing.
    if (t.failures.count == 0) {
        writeFirstFew(out, QStringLiteral("error"), QStringLiteral("unsure"), t.unsure,
                      QStringLiteral("unsure"));
    }
    // Control characters have no place in XML: the result lines show them as the window
    // does, as symbols.
    const QString counts =
        QStringLiteral("%1/%2 passed, %3 unsure; last byte min %4, median %5, p95 %6, max %7 ms")
            .arg(t.passed)
            .arg(t.total)
            .arg(t.unsure.count)
            .arg(times(t, 0), times(t, 0.5), times(t, 0.95), times(t, 1));
    const QString more =
        t.lines.count > t.lines.kept.size()
            ? QStringLiteral("\nand %1 more result lines, in the log if one was kept")
                  .arg(t.lines.count - t.lines.kept.size())
            : QString();
    out.writeTextElement(QStringLiteral("system-out"),
                         counts + u'\n' + t.lines.kept.join(u'\n') + more);
    out.writeEndElement();
}

// A stopped run is a case of its own, an error that a CI does not show green.
void CheckReport::writeStoppedCase(QXmlStreamWriter &out) const
{
    // Called only for a stopped run, and writes the one error that junit's count starts with.
    out.writeStartElement(QStringLiteral("testcase"));
    out.writeAttribute(QStringLiteral("classname"), QStringLiteral("protokoll-cli.check"));
    out.writeAttribute(QStringLiteral("name"), QStringLiteral("the run"));
    out.writeStartElement(QStringLiteral("error"));
    out.writeAttribute(QStringLiteral("message"), m_stopped);
    out.writeAttribute(QStringLiteral("type"), QStringLiteral("stopped"));
    out.writeEndElement();
    out.writeEndElement();
}

// A telegram planned several times is listed once: planned A, B, B, C with only A run gives B, C.
// Without a plan the list is empty.
QList<QByteArray> CheckReport::notReached() const
{
    QList<QByteArray> left;
    for (const QByteArray &telegram : m_planned) {
        if (!m_telegrams.contains(telegram) && !left.contains(telegram))
            left.append(telegram);
    }
    return left;
}

void CheckReport::writeNotReachedCase(QXmlStreamWriter &out, const QByteArray &telegram) const
{
    out.writeStartElement(QStringLiteral("testcase"));
    out.writeAttribute(QStringLiteral("classname"), QStringLiteral("protokoll-cli.check"));
    out.writeAttribute(QStringLiteral("name"), escape(telegram));
    out.writeAttribute(QStringLiteral("time"), QStringLiteral("0.000"));
    out.writeStartElement(QStringLiteral("skipped"));
    // Planned telegrams can be missing without a stop being set, so the message must not speak of
    // one then.
    out.writeAttribute(QStringLiteral("message"),
                       m_stopped.isEmpty()
                           ? QStringLiteral("the run did not reach it")
                           : QStringLiteral("not reached: the run was %1").arg(m_stopped));
    out.writeEndElement();
    out.writeEndElement();
}
