/*
 * Checks the text that goes into the CSV logs and the header by which a log is recognised. Field
 * quoting, times, UTC offsets and extracted numbers are pure conversions, tested from fixed inputs
 * against exact strings. The header test instead writes files to a temporary folder and opens them
 * through both log classes. No state passes from one test to another.
 */
#include "records/exchangelog.h"
#include "records/reading.h"

#include "support/qtprinters.h"

#include "records/taplog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The apostrophe goes in before the quotes: "=A1,B1" first becomes "'=A1,B1", and its comma then
// has the whole field quoted. A leading CR needs both as well, being a line break and a risky
// first character.
TEST(CsvField, QuotesWhatWouldBreakARowAndDefusesFormulas)
{
    const struct
    {
        const char *meaning;
        QString text;
        QString field;
    } rows[] = {
        {"plain", "1013.25 [7]", "1013.25 [7]"},
        {"comma", "1,5 [3]", "\"1,5 [3]\""},
        {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line break", "a\r\nb", "\"a\r\nb\""},
        {"formula", "=1+2", "'=1+2"},
        {"plus", "+021.47 [7]", "'+021.47 [7]"},
        {"minus", "-3 [2]", "'-3 [2]"},
        {"at", "@SUM(A1)", "'@SUM(A1)"},
        {"leading tab", "\tx", "'\tx"},
        {"leading CR", "\rx", "\"'\rx\""},
        {"formula with a comma", "=A1,B1", "\"'=A1,B1\""},
        {"empty", "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        EXPECT_EQ(csvField(row.text), row.field);
    }
}

TEST(LogHeader, ALogOfTheOtherProgramIsRefusedNamingWhoseItIs)
{
    QTemporaryDir scratch;
    const QString tapsLog = scratch.filePath("tap.csv");
    const QString clisLog = scratch.filePath("cli.csv");
    const QString oldLog = scratch.filePath("old.csv");
    for (const auto &[path, header] : {std::pair{tapsLog, TapLog::columns().join(',')},
                                       std::pair{clisLog, ExchangeLog::columns().join(',')},
                                       std::pair{oldLog, QString("time,device,telegram")}}) {
        // Leaving the loop body closes the file, so its header is on disk before a log opens it
        // below.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(header.toUtf8() + "\r\n");
    }
    const auto refusal = [](const Expected<void, Failure> &opened) {
        return opened ? QString("opened") : opened.error().text();
    };
    EXPECT_TRUE(refusal(ExchangeLog().open(tapsLog)).contains("it is a log of protokoll-tap"));
    EXPECT_TRUE(refusal(TapLog().open(clisLog)).contains("it is a log of protokoll-cli"));
    EXPECT_TRUE(refusal(ExchangeLog().open(oldLog)).contains("older version"));
    // TapLog refused this same file above, so its success here also shows that the refusal left
    // the header intact.
    EXPECT_EQ(refusal(ExchangeLog().open(clisLog)), QString("opened"));
}

TEST(LogTime, ReadsAsADateAndTimeWithTheOffsetFromUtcBeside)
{
    const QDate day(2026, 12, 16);
    const QTime time(9, 41, 7, 250);
    // A fixed offset keeps the result independent of the machine's own time zone.
    EXPECT_EQ(logTime(QDateTime(day, time, QTimeZone(3600))), QString("2026-12-16 09:41:07.250"));
    const struct
    {
        // The sign covers hours and minutes together: -19800 s is -05:30, where rounding the hours
        // down would give -06.
        int offsetS;
        const char *shown;
    } offsets[] = {{3600, "UTC+01:00"}, {-5 * 3600 - 1800, "UTC-05:30"}, {0, "UTC+00:00"}};
    for (const auto &row : offsets) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(utcOffset(QDateTime(day, time, QTimeZone(row.offsetS))), QString(row.shown));
    }
}

// Leading zeros go but one stays before the point, and trailing zeros are kept: "-003.50" gives
// "-3.50".
TEST(FirstNumber, IsTheAnswersFirstDecimalNumberWrittenPlainly)
{
    const struct
    {
        const char *meaning;
        QByteArray answer;
        QString value;
    } rows[] = {
        {"a signed reading with leading zeros", "+021.47", "21.47"},
        {"a negative one keeps its sign and its digits", "-003.50", "-3.50"},
        {"a number before its unit", "1013.2 hPa", "1013.2"},
        {"a fraction below one", "0.99823", "0.99823"},
        {"zero has no sign", "-000.00", "0.00"},
        {"the first of two", "12 34", "12"},
        {"an answer with no number", "OK\r\n", ""},
        {"silence", "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        EXPECT_EQ(firstNumberIn(row.answer), row.value);
    }
    // A field that is wholly a number keeps its minus bare; the bracketed count below makes it
    // text, which gets the apostrophe.
    EXPECT_EQ(csvField("-3.50"), QString("-3.50")) << "a number is no formula";
    EXPECT_EQ(csvField("-3.50 [5]"), QString("'-3.50 [5]"));
}

} // namespace
