/*
 * Tests the way from a written data sheet to a verdict on an answer, and the way from a recorded
 * log to rules. readDataSheet() turns text into lines with rules or into an error with its place,
 * and judge() holds such a rule against an exchange record, which small builders here fill by hand
 * without opening a port. For recordings, the log is written as text, and Recording::fromLog() and
 * then rulesFromRecording() make rules whose patterns are tried on answers directly. Many messages
 * are compared word for word, so rewording one means changing it here too.
 */
#include "datasheet/datasheet.h"
#include "datasheet/recordedrules.h"
#include "datasheet/verdict.h"
#include "records/exchangecolumns.h"
#include "records/logcolumns.h"

#include "support/qtprinters.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

TEST(DataSheet, ALineSaysTheAnswerItsTimeAndWhatARealAnswerMustBe)
{
    const auto sheet = readDataSheet("# Tessaro\n"
                                     "  40ms FR11=+021.47\\r\\n | match [+-]\\d{3}\\.\\d{2}\\r\\n "
                                     "within 20ms range -40..150 # temp\n"
                                     "FR12=1013.25\n"
                                     "CL01=CL01 OK | within 12.5ms\r\n"
                                     "FR13=a\\x7cb | match a\\|b|c\n");
    ASSERT_TRUE(sheet) << sheet.error().toStdString();
    ASSERT_EQ(sheet->size(), 4);
    const SheetLine &temperature = sheet->at(0);
    EXPECT_EQ(temperature.line, 2);
    EXPECT_EQ(temperature.delayMs, 40);
    EXPECT_EQ(temperature.answer, QByteArray("+021.47\r\n"));
    ASSERT_TRUE(temperature.rule.pattern);
    EXPECT_TRUE(temperature.rule.pattern->match("-003.50\r\n").hasMatch());
    EXPECT_FALSE(temperature.rule.pattern->match("+021.47\r\nX").hasMatch()) << "the whole answer";
    EXPECT_EQ(temperature.rule.latestMs, 20.0);
    EXPECT_EQ(temperature.rule.range, (std::pair<double, double>{-40, 150}));
    EXPECT_TRUE(sheet->at(1).rule.isEmpty()) << "a line as every file had them asks for an answer";
    // The blanks around the bar belong to neither side: the answer keeps its inner space and has
    // none at its end.
    EXPECT_EQ(sheet->at(2).answer, QByteArray("CL01 OK"));
    EXPECT_EQ(sheet->at(2).rule.latestMs, 12.5);
    // \x7c is the code of the bar, and the escape ends after two hex digits, so the b that follows
    // is a letter of the answer. In the rule, a\|b|c means either the text a|b or the text c.
    EXPECT_EQ(sheet->at(3).answer, QByteArray("a|b"));
    EXPECT_TRUE(sheet->at(3).rule.pattern->match("c").hasMatch()) << "only ' | ' starts the rule";
}

TEST(DataSheet, WhatCannotBeReadIsNamedByLineAndColumn)
{
    // Columns count from 1 and point at the part that does not read. In the first row the pattern
    // starts at column 16 and its error lies four characters further, after [0-9, which gives
    // column 20. Where the time is missing altogether, the column is 16, just past the word
    // within.
    const struct
    {
        // The \Q row reads well as a pattern alone. It quotes everything after it, though, and so
        // swallows the closing parenthesis too once the pattern is wrapped to stand for a whole
        // answer.
        const char *text;
        const char *error;
    } rows[] = {
        {"FR11=1\nFR12=2 | match [0-9\n",
         "line 2, column 20: the pattern does not read: missing terminating ] for character "
         "class"},
        {"FR11=1 | range low..high\n", "line 1, column 16: range takes two numbers, LOW..HIGH, "
                                       "not 'low..high'"},
        {"FR11=1 | range 5..1\n",
         "line 1, column 16: range takes two numbers, LOW..HIGH, not '5..1'"},
        {"FR11=1 | within 20\n", "line 1, column 17: within takes a time such as 20ms, not '20'"},
        {"FR11=1 | within\n", "line 1, column 16: within takes a time such as 20ms, not ''"},
        {"FR11=1 | within 0ms\n", "line 1, column 17: within takes a time such as 20ms, not '0ms'"},
        {"FR11=1 | soon 20ms\n", "line 1, column 10: 'soon' is none of match, within, range"},
        {"FR11=1 | match a match b\n", "line 1, column 18: 'match' is given twice in the line"},
        {"FR11=1 | within 9ms range 0..1 within 20ms\n",
         "line 1, column 32: 'within' is given twice in the line"},
        {"FR11=1 | match \\Qabc\n",
         "line 1, column 16: the pattern cannot stand for a whole answer: missing closing "
         "parenthesis"},
        {"FR1=1\n", "line 1, column 1: telegram 'FR1' is not four bytes long"},
        {"FR11=1\nFR\x01\x02\0=x", "line 2, column 5: this is no text file"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // qstrlen() stops at the NUL in the last row, so three bytes are added there: the NUL, the
        // = and the x. The NUL comes fifth in its line, after F, R and two control characters, and
        // column 5 is what the error names.
        const QByteArray bytes(row.text, qstrlen(row.text) +
                                             (QByteArray(row.error).contains("no text") ? 3 : 0));
        const auto sheet = readDataSheet(QString::fromUtf8(bytes));
        ASSERT_FALSE(sheet);
        EXPECT_EQ(sheet.error(), QString(row.error));
    }
}

// An exchange that ended in an answer, with its first byte put at half the time of the last one.
// The adapter's hold stays unset unless a row gives it, so that only such a row may name the
// latency timer in its verdict.
ExchangeRecord answered(const QByteArray &answer, double lastByteMs,
                        std::optional<int> adapterHoldsMs = std::nullopt, quint32 heldUpMs = 0)
{
    ExchangeRecord record;
    record.testerHeldUpMs = heldUpMs;
    record.telegram = "FR11";
    record.outcome = Outcome::Answer;
    record.line = ResultLine::answer(answer, int(answer.size()))
                      .withTiming({.firstByteMs = lastByteMs / 2,
                                   .lastByteMs = lastByteMs,
                                   .adapterHoldsMs = adapterHoldsMs});
    return record;
}

// Takes the record by value and returns the changed copy, so that it can wrap answered() inside a
// table row. This hold-up is a field apart from the tester's own, because the verdict words the
// two differently.
ExchangeRecord machineHeldUp(ExchangeRecord record, double ms)
{
    record.machineHeldUpMs = ms;
    return record;
}

// An exchange without an answer. For Silence and Problem the result line is made to agree with the
// outcome; a port that never opened keeps a default ResultLine.
ExchangeRecord ended(Outcome outcome)
{
    ExchangeRecord record;
    record.telegram = "FR11";
    record.outcome = outcome;
    record.line = outcome == Outcome::Silence   ? ResultLine::silence()
                  : outcome == Outcome::Problem ? ResultLine::problem()
                                                : ResultLine();
    return record;
}

TEST(Verdict, EveryReasonOnceInWords)
{
    const auto sheet =
        readDataSheet("FR11=+021.47 | match [+-]\\d{3}\\.\\d{2} within 20ms range -40..150\n");
    ASSERT_TRUE(sheet);
    // A reference into sheet, which therefore has to outlive the table and the loop below.
    const AnswerRule &rule = sheet->first().rule;
    // The late rows share one sum: 23.25 ms against a bound of 20 is 3.25 ms too many. A hold-up
    // of 4 or 3.5 ms covers that and makes the verdict unsure; one of 3 ms does not, and it stays
    // failed. The adapter's 16 ms are mentioned but excuse nothing. A value out of range fails
    // even where the lateness alone would be unsure.
    const struct
    {
        const char *meaning;
        ExchangeRecord record;
        // Byte positions in these texts count from 1: in +02x.47 the x, 0x78, is byte 4. The
        // number in brackets is the answer's length.
        QString verdict;
    } rows[] = {
        {"a good answer", answered("+021.47", 11.8), "passed"},
        {"a wrong character", answered("+02x.47", 11.8),
         "failed: pattern not matched: +02x.47 [7] parts from it at byte 4 (0x78)"},
        {"an answer cut short", answered("+021.", 11.8),
         "failed: pattern not matched: +021. [5] ends before the pattern does"},
        {"late", answered("+021.47", 23.25),
         "failed: late: the last byte came after 23.25 ms, 3.25 ms past the bound of 20.00 ms"},
        {"late by more than the tester was held up", answered("+021.47", 23.25, {}, 3),
         "failed: late: the last byte came after 23.25 ms, 3.25 ms past the bound of 20.00 ms"},
        {"late by no more than the tester was held up", answered("+021.47", 23.25, {}, 4),
         "unsure: the last byte came after 23.25 ms, 3.25 ms past the bound of 20.00 ms, but the "
         "tester was held up 4 ms meanwhile"},
        {"late by no more than the machine kept its tasks waiting meanwhile",
         machineHeldUp(answered("+021.47", 23.25), 3.5),
         "unsure: the last byte came after 23.25 ms, 3.25 ms past the bound of 20.00 ms, but the "
         "machine kept tasks waiting for a processor 3.50 ms meanwhile"},
        {"late by more than the machine kept its tasks waiting",
         machineHeldUp(answered("+021.47", 23.25), 3),
         "failed: late: the last byte came after 23.25 ms, 3.25 ms past the bound of 20.00 ms"},
        {"unsure in time, but out of range all the same", answered("+151.00", 23.25, {}, 4),
         "failed: out of range: 151 is not within -40..150"},
        {"late through an adapter that holds what it receives", answered("+021.47", 23.25, 16),
         "failed: late: the last byte came after 23.25 ms, 3.25 ms past the bound of 20.00 ms, "
         "each up to 16 ms of it the adapter's latency timer"},
        {"out of range", answered("+151.00", 11.8),
         "failed: out of range: 151 is not within -40..150"},
        {"out of range below", answered("-041.00", 11.8),
         "failed: out of range: -41 is not within -40..150"},
        {"silence", ended(Outcome::Silence), "failed: silence: no answer within the wait"},
        {"Problem", ended(Outcome::Problem),
         "failed: Problem: the line failed during the exchange"},
        {"no port", ended(Outcome::OpenFailure), "failed: the port could not be opened"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        EXPECT_EQ(judge(rule, row.record).text(), row.verdict);
    }
    EXPECT_EQ(judge({}, answered("anything", 99)).text(), QString("passed"))
        << "no rule: an answer within the wait is enough";
    const auto ranged = readDataSheet("FR11=x | range 0..1\n");
    // A range needs a number to compare, and OK holds none. That is a failure with its own words,
    // not a pass for want of a value.
    EXPECT_EQ(judge(ranged->first().rule, answered("OK", 1)).text(),
              QString("failed: out of range: the answer holds no reading"));
    // A range of one value holds that value; an alternation stands for the whole answer.
    const auto exact = readDataSheet("FR11=0 | range 0..0\nFR12=OK | match OK|ERR\n");
    ASSERT_TRUE(exact) << exact.error().toStdString();
    EXPECT_EQ(judge(exact->first().rule, answered("0", 1)).text(), QString("passed"));
    EXPECT_EQ(judge(exact->last().rule, answered("ERR", 1)).text(), QString("passed"));
    // OKAY begins with OK, so it would slip through if the anchors bound only to the outer ends,
    // as in ^OK|ERR$. The alternation has to be grouped before it is anchored.
    EXPECT_TRUE(judge(exact->last().rule, answered("OKAY", 1)).reason.startsWith("pattern"))
        << "the pattern was not taken for the whole answer";
}

TEST(Verdict, APatternThatWouldRunAwayOnALongAnswerEndsInAVerdict)
{
    // Nested repeats can share out 200 letters a in 2 to the 199th ways, and no b ever comes to
    // settle the match. Plain backtracking would not end, so a verdict here shows that the
    // matching is bounded.
    const auto sheet = readDataSheet("FR11=x | match (a+)+b\n");
    ASSERT_TRUE(sheet);
    QElapsedTimer clock;
    clock.start();
    const Verdict verdict = judge(sheet->first().rule, answered(QByteArray(200, 'a'), 5));
    EXPECT_FALSE(verdict.passed);
    EXPECT_TRUE(verdict.reason.startsWith("pattern not matched")) << verdict.reason.toStdString();
    // The time is printed for the reader only; no expectation depends on it.
    std::printf("a catastrophic pattern on 200 bytes took %lld ms\n",
                static_cast<long long>(clock.elapsed()));
    // Where the whole match gives up at the limit, the byte it parts at is still the true one.
    const auto parting = readDataSheet("FR11=x | match (a|a)*b\n");
    ASSERT_TRUE(parting);
    // Each of the 60 letters can match by either alternative, which makes 2 to the 60th paths
    // before the ! rules them all out. Counted from 1, the byte after 60 letters is 61, and 0x21
    // is the !.
    EXPECT_EQ(judge(parting->first().rule, answered(QByteArray(60, 'a') + '!', 5)).reason,
              QString("pattern not matched: %1 [61] parts from it at byte 61 (0x21)")
                  .arg(QString(60, u'a') + u'!'));
}

TEST(RecordedRules, AnswersThatNeverVariedAreKeptByteForByteAndOthersByTheirShape)
{
    // protokoll-cli's log: FR11 answered two ways, CL02 always alike, FR12 never.
    QString log = cliLogColumns().join(u',') + "\r\n";
    // Appends one log line with just the columns these tests need, the rest left empty. Fields are
    // placed by column name, so a reordered log needs no change here. The one time given serves as
    // first and last byte alike.
    const auto row = [&](const char *telegram, const char *outcome, const char *hex,
                         const char *last) {
        QStringList fields(cliLogColumns().size());
        fields[cliLogColumns().indexOf(LogColumn::telegram)] = telegram;
        fields[cliLogColumns().indexOf(LogColumn::outcome)] = outcome;
        fields[cliLogColumns().indexOf(LogColumn::answerHex)] = hex;
        fields[cliLogColumns().indexOf(LogColumn::firstByteMs)] = last;
        fields[cliLogColumns().indexOf(LogColumn::lastByteMs)] = last;
        log += fields.join(u',') + "\r\n";
    };
    // The slower answer first: the bound is the slowest recorded, not the last.
    row("FR11", "answer", "2B 30 31 39 2E 38 36", "12.40");
    // These bytes spell +021.47 and those of the row before +019.86. Both have a sign, three
    // digits, a point and two decimals, and that common form is what FR11's pattern keeps.
    row("FR11", "answer", "2B 30 32 31 2E 34 37", "11.80");
    row("CL02", "answer", "43 4C 30 32 20 4F 4B", "11.90");
    // A flow that moved between 0015 and 0019: its reading is a number of that form.
    for (const char *hex : {"30 30 31 35 2E 32 30", "30 30 31 37 2E 35 31", "30 30 31 39 2E 30 34"})
        row("FR14", "answer", hex, "11.00");
    // Silence has neither bytes nor times. It must lead to no rule at all, rather than to one that
    // asks for an empty answer.
    row("FR12", "silence", "", "");
    const auto recording = Recording::fromLog(log);
    ASSERT_TRUE(recording) << recording.error().toStdString();
    QMap<QByteArray, AnswerRule> rules;
    // The 5 is the tolerance in milliseconds added to the slowest recorded last byte.
    const auto lines = rulesFromRecording(*recording, 5);
    ASSERT_TRUE(lines) << lines.error().toStdString();
    for (const SheetLine &line : *lines)
        rules.insert(line.telegram, line.rule);
    // QMap keeps its keys sorted, so the expected list is in that order and not in the log's. The
    // keys are compared before the loop below, since operator[] on this map would add a telegram
    // that is missing.
    EXPECT_EQ(rules.keys(), QList<QByteArray>({"CL02", "FR11", "FR14"}))
        << "FR12 was never answered";
    // The recording sets a form, not a range: 0977.00 is far from anything FR14 answered and still
    // matches, while 020.510 has the same number of characters but its point in the wrong place.
    const struct
    {
        const char *telegram;
        const char *answer;
        bool matches;
    } rows[] = {
        // A signed reading may take either sign; its digits and decimals are its form.
        {"FR11", "+033.33", true},
        {"FR11", "+021.47", true},
        {"FR11", "-021.47", true},
        {"FR11", "+0x1.47", false},
        {"FR11", "+021.4", false},
        {"FR11", "021.470", false},
        {"FR14", "0020.51", true},
        {"FR14", "0977.00", true},
        {"FR14", "020.510", false},
        // A number that never moved is the answer's text: CL03 OK is another command's.
        {"CL02", "CL02 OK", true},
        {"CL02", "CL02 Ok", false},
        {"CL02", "CL03 OK", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.telegram) + " " + r.answer);
        EXPECT_EQ(rules[r.telegram].pattern->match(QString::fromLatin1(r.answer)).hasMatch(),
                  r.matches);
    }
    // FR11 was recorded at 12.40 and 11.80 ms, so the bound is 12.4 + 5 = 17.4 ms.
    EXPECT_EQ(rules["FR11"].latestMs, 12.4 + 5) << "the latest recorded, and the tolerance";
}

// The rule a recording makes of FR13's answers, one in each of lengths, each of the letters
// A, B, C, ... as many as its length.
QRegularExpression ruleOfAnswersIn(const QList<int> &lengths)
{
    QString log = cliLogColumns().join(u',') + "\r\n";
    for (int length : lengths) {
        QStringList fields(cliLogColumns().size());
        fields[cliLogColumns().indexOf(LogColumn::telegram)] = "FR13";
        fields[cliLogColumns().indexOf(LogColumn::outcome)] = "answer";
        QStringList hex;
        // The codes run from 0x41 to 0x5A, so each gives two hex digits without padding. After Z
        // the letters start again at A.
        for (int i = 0; i < length; ++i)
            hex << QString::number(0x41 + i % 26, 16).toUpper();
        fields[cliLogColumns().indexOf(LogColumn::answerHex)] = hex.join(u' ');
        fields[cliLogColumns().indexOf(LogColumn::firstByteMs)] = "1.00";
        fields[cliLogColumns().indexOf(LogColumn::lastByteMs)] = "30.00";
        log += fields.join(u',') + "\r\n";
    }
    const auto recording = Recording::fromLog(log);
    // EXPECT and not ASSERT, here and below: ASSERT returns without a value, which a function that
    // returns an expression cannot do.
    EXPECT_TRUE(recording) << recording.error().toStdString();
    // A recording that failed holds no value to dereference, so an empty error takes the place of
    // the rules and the checks below fail in an orderly way.
    const auto lines = recording ? rulesFromRecording(*recording, 5)
                                 : Expected<QList<SheetLine>, QString>(Unexpected{QString()});
    EXPECT_TRUE(lines && lines->size() == 1);
    // A default expression is an empty but valid pattern, so isValid() in the callers does not
    // notice this case; the EXPECT above reports it.
    return lines && lines->size() == 1 ? *lines->first().rule.pattern : QRegularExpression();
}

// The plain text of the answer that ruleOfAnswersIn() records for the same length. The two have to
// keep the same run of letters, or a recorded answer would no longer match its own rule.
QString letters(int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(u'A' + i % 26);
    return text;
}

TEST(RecordedRules, AnswersInManyLengthsKeepTheirSpanOfLengthsAndTheRuleCompiles)
{
    // A device that answered in 300 lengths: one shape a length would make a rule too large to
    // compile, and every answer would fail.
    QList<int> many;
    // Lengths 10 to 309, which is 300 in all.
    for (int length = 10; length < 310; ++length)
        many << length;
    const QRegularExpression span = ruleOfAnswersIn(many);
    ASSERT_TRUE(span.isValid()) << span.errorString().toStdString();
    // Both ends of the span are tried from inside and outside: 10 and 309 match, 9 and 310 do not.
    // The text is all carriage returns, which no recorded answer held, so a match can rest on the
    // length alone.
    for (const auto &[length, matches] :
         {std::pair{9, false}, {10, true}, {150, true}, {309, true}, {310, false}}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(span.match(QString(length, u'\r')).hasMatch(), matches);
    }
    // Sixteen lengths, with gaps between them, are still few enough to keep each one's shape.
    QList<int> sixteen;
    // 10, 12 and so on up to 40. The step of two leaves odd lengths such as 11 inside the span but
    // unrecorded, which tells a rule of single lengths from a rule of a span.
    for (int length = 10; length < 42; length += 2)
        sixteen << length;
    ASSERT_EQ(sixteen.size(), 16);
    const QRegularExpression shapes = ruleOfAnswersIn(sixteen);
    ASSERT_TRUE(shapes.isValid()) << shapes.errorString().toStdString();
    EXPECT_TRUE(shapes.match(letters(12)).hasMatch()) << "a recorded answer";
    EXPECT_FALSE(shapes.match(QString(12, u'\r')).hasMatch()) << "a length kept, not its shape";
    EXPECT_FALSE(shapes.match(letters(11)).hasMatch()) << "a length between the recorded ones";
}

} // namespace
