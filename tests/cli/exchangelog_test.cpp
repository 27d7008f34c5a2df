/*
 * Checks the text two log helpers produce from fixed inputs: a field made fit for a CSV row and a
 * spreadsheet, and a moment written with its offset, with no device and no clock involved.
 */
#include "exchangelog.h"

#include "qtprinters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The apostrophe goes in before the quoting, so it ends up inside the quotes: =A1,B1 becomes
// '=A1,B1 and then "'=A1,B1". A leading tab needs the apostrophe alone, a leading CR needs both.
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

TEST(LogTime, CarriesMillisecondsAndTheOffsetFromUtc)
{
    const QDate day(2026, 12, 16);
    const QTime time(9, 41, 7, 250);
    EXPECT_EQ(logTime(QDateTime(day, time, QTimeZone(3600))),
              QString("2026-12-16T09:41:07.250+01:00"));
    // -5 * 3600 - 1800 is -19800 seconds, hence -05:30: the sign covers the minutes too.
    EXPECT_EQ(logTime(QDateTime(day, time, QTimeZone(-5 * 3600 - 1800))),
              QString("2026-12-16T09:41:07.250-05:30"));
    EXPECT_EQ(logTime(QDateTime(day, time, QTimeZone::utc())),
              QString("2026-12-16T09:41:07.250+00:00"));
}

} // namespace
