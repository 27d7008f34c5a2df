#include "datasheet.h"

#include "common/escapes.h"
#include "process/stopsignals.h"

#include <QHash>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

QString at(int line, qsizetype column)
{
    return QStringLiteral("line %1, column %2: ").arg(line).arg(column + 1);
}

// A whitespace-separated word of the rule, and where it starts in the line.
struct Word
{
    QString text;
    qsizetype column;
};

QList<Word> wordsOf(const QString &line, qsizetype from)
{
    QList<Word> words;
    qsizetype i = from;
    while (i < line.size()) {
        while (i < line.size() && line[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !line[i].isSpace())
            ++i;
        if (i > start)
            words.append({line.sliced(start, i - start), start});
    }
    return words;
}

std::optional<double> numberOf(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The patterns a sheet gives, each compiled once however many lines give it.
using PatternCache = QHash<QString, QRegularExpression>;

// A match's pattern, compiled once however many lines give it, and checked as it is used.
Expected<QRegularExpression, QString> patternOf(const QString &value, qsizetype valueColumn,
                                                int number, PatternCache &patterns)
{
    if (const auto known = patterns.constFind(value); known != patterns.cend())
        return *known;
    // Whole answers only; a long answer must not make the matcher run away, which PCRE's own
    // limits see to: a match that would take too long fails.
    const QRegularExpression alone(value);
    if (!alone.isValid())
        return Unexpected{at(number, valueColumn + alone.patternErrorOffset()) +
                          QStringLiteral("the pattern does not read: %1").arg(alone.errorString())};
    // Checked as it is used, around the whole answer: \Qabc or (?x)ab# read alone and
    // swallow the ending around them.
    const QRegularExpression whole = wholeAnswerPattern(value);
    if (!whole.isValid())
        return Unexpected{at(number, valueColumn) +
                          QStringLiteral("the pattern cannot stand for a whole answer: %1")
                              .arg(whole.errorString())};
    patterns.insert(value, whole);
    return whole;
}

Expected<AnswerRule, QString> ruleOf(const QString &line, qsizetype from, int number,
                                     PatternCache &patterns)
{
    AnswerRule rule;
    const QList<Word> words = wordsOf(line, from);
    QStringList given;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const Word &word = words[i];
        // A second one would silently take the first's place.
        if (given.contains(word.text))
            return Unexpected{at(number, word.column) +
                              QStringLiteral("'%1' is given twice in the line").arg(word.text)};
        given.append(word.text);
        const bool hasValue = i + 1 < words.size();
        const QString value = hasValue ? words[i + 1].text : QString();
        const qsizetype valueColumn = hasValue ? words[i + 1].column : line.size();
        if (word.text == QLatin1String("match")) {
            if (!hasValue)
                return Unexpected{at(number, valueColumn) +
                                  QStringLiteral("match takes a pattern")};
            const auto pattern = patternOf(value, valueColumn, number, patterns);
            if (!pattern)
                return Unexpected{pattern.error()};
            rule.pattern = *pattern;
        } else if (word.text == QLatin1String("within")) {
            const QString ms = value.endsWith(QLatin1String("ms")) ? value.chopped(2) : QString();
            const auto bound = numberOf(ms);
            if (!bound || *bound <= 0)
                return Unexpected{
                    at(number, valueColumn) +
                    QStringLiteral("within takes a time such as 20ms, not '%1'").arg(value)};
            rule.latestMs = *bound;
        } else if (word.text == QLatin1String("range")) {
            const qsizetype dots = value.indexOf(QLatin1String(".."), 1);
            const auto low = dots > 0 ? numberOf(value.left(dots)) : std::nullopt;
            const auto high = dots > 0 ? numberOf(value.mid(dots + 2)) : std::nullopt;
            if (!low || !high || *low > *high)
                return Unexpected{
                    at(number, valueColumn) +
                    QStringLiteral("range takes two numbers, LOW..HIGH, not '%1'").arg(value)};
            rule.range = std::pair{*low, *high};
        } else {
            return Unexpected{
                at(number, word.column) +
                QStringLiteral("'%1' is none of match, within, range").arg(word.text)};
        }
        ++i;
    }
    return rule;
}

} // namespace

QRegularExpression wholeAnswerPattern(const QString &pattern)
{
    // A match that would run away on a long answer (.*.*OK on 64 KiB) gives up within a
    // bounded number of steps, a few milliseconds, as a match that fails.
    return QRegularExpression(QStringLiteral("(*LIMIT_MATCH=1000000)\\A(?:") + pattern +
                                  QStringLiteral(")\\z"),
                              QRegularExpression::DotMatchesEverythingOption);
}

Expected<ReplyEntry, EntryFault> replyEntryOf(const QString &entry)
{
    const qsizetype eq = entry.indexOf(u'=');
    if (eq < 0)
        return Unexpected{EntryFault{QStringLiteral("'%1' has no '='").arg(entry)}};
    const QString telegramText = entry.left(eq);
    const auto telegram = unescape(telegramText);
    if (!telegram)
        return Unexpected{EntryFault{telegram.error()}};
    if (telegram->size() != 4)
        return Unexpected{
            EntryFault{QStringLiteral("telegram '%1' is not four bytes long").arg(telegramText)}};
    const auto answer = unescape(entry.mid(eq + 1));
    if (!answer)
        return Unexpected{EntryFault{answer.error(), eq + 1}};
    return ReplyEntry{*telegram, *answer, telegramText};
}

namespace {

// A line of the sheet as read, with its telegram as written, for a message.
struct ReadLine
{
    SheetLine sheet;
    QString telegramText;
};

// A line of the sheet, its comment gone: none for a line that holds no entry, or what is
// wrong with it.
Expected<std::optional<ReadLine>, QString> sheetLineOf(QString line, int number,
                                                       PatternCache &patterns)
{
    static const QRegularExpression delayed(QStringLiteral("([0-9]{1,6})ms\\s+"));
    // A comment starts at a # behind white space; an answer that holds such a # writes it \x23.
    static const QRegularExpression comment(QStringLiteral("\\s#.*$"));
    static const QRegularExpression ruleStart(QStringLiteral("\\s\\|(\\s|$)"));
    if (line.endsWith(u'\r'))
        line.chop(1);
    // A binary file read as text: stop at its first byte that is no text.
    for (qsizetype c = 0; c < line.size(); ++c) {
        if (line[c] == QChar::Null || line[c] == QChar::ReplacementCharacter)
            return Unexpected{at(number, c) + QStringLiteral("this is no text file")};
    }
    line.remove(comment);
    const qsizetype first =
        std::find_if_not(line.cbegin(), line.cend(), [](QChar c) { return c.isSpace(); }) -
        line.cbegin();
    if (first >= line.size() || line[first] == u'#')
        return std::optional<ReadLine>();
    SheetLine sheet;
    sheet.line = number;
    qsizetype entryStart = first;
    if (const auto match = delayed.match(line, first, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
        match.hasMatch()) {
        sheet.delayMs = match.captured(1).toInt();
        entryStart = match.capturedEnd();
    }
    const auto rule = ruleStart.match(line, entryStart);
    const qsizetype entryEnd = rule.hasMatch() ? rule.capturedStart() : line.size();
    const auto entry = replyEntryOf(line.sliced(entryStart, entryEnd - entryStart).trimmed());
    if (!entry)
        return Unexpected{at(number, entryStart + entry.error().column) + entry.error().words};
    if (rule.hasMatch()) {
        auto read = ruleOf(line, rule.capturedEnd(), number, patterns);
        if (!read)
            return Unexpected{read.error()};
        sheet.rule = *read;
    }
    sheet.telegram = entry->telegram;
    sheet.answer = entry->answer;
    return std::optional(ReadLine{sheet, entry->telegramText});
}

} // namespace

Expected<QList<SheetLine>, QString> readDataSheet(const QString &text)
{
    constexpr int kStopLookLines = 1024;
    QList<SheetLine> lines;
    QMap<QByteArray, int> givenOn;
    PatternCache patterns;
    int number = 0;
    // Line by line, without a list of them all: a file of blank lines costs nothing.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QString line = text.sliced(start, end - start);
        start = end + 1;
        ++number;
        // A long file is read in a second or two; a stop need not wait for the rest.
        if (number % kStopLookLines == 0 && StopSignals::received())
            return Unexpected{QStringLiteral("stopped by %1 at line %2 of the data sheet")
                                  .arg(signalName(StopSignals::received()))
                                  .arg(number)};
        const auto sheet = sheetLineOf(line, number, patterns);
        if (!sheet)
            return Unexpected{sheet.error()};
        if (!*sheet)
            continue;
        const ReadLine &read = **sheet;
        if (const auto earlier = givenOn.constFind(read.sheet.telegram);
            earlier != givenOn.constEnd())
            return Unexpected{QStringLiteral("line %1: %2 is given a second time; line %3 gives "
                                             "it first")
                                  .arg(number)
                                  .arg(read.telegramText)
                                  .arg(*earlier)};
        givenOn.insert(read.sheet.telegram, number);
        lines.append(read.sheet);
    }
    return lines;
}
