/*
 * Checks readings that change from answer to answer but keep the form of an example. First a given
 * value is written in the example's form, then long runs of answers are read back as numbers and
 * held against the range, the example's own value and the number of different answers. Seeds are
 * fixed, so a failure repeats.
 */
#include "sim/wanderingreading.h"

#include "support/qtprinters.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(WanderingReading, AReadingIsWrittenAsTheExampleWritesIt)
{
    // Width, decimals and sign follow the example: 23.456 is rounded to +023.46, and 998.5 gets a
    // leading zero but no plus, as 1013.25 has none. -0.001 rounds to zero and then shows a plus.
    // Text around the number stays, and an example without a number comes back unchanged.
    const struct
    {
        const char *example;
        double value;
        const char *written;
    } rows[] = {
        {"+021.47", 23.456, "+023.46"}, {"+021.47", -5.1, "-005.10"},
        {"+021.47", -0.001, "+000.00"}, {"1013.25", 998.5, "0998.50"},
        {"0001234.5", 42, "0000042.0"}, {"T=+21.5C\r\n", 19.04, "T=+19.0C\r\n"},
        {"CL01 OK", 3, "CL03 OK"},      {"OK", 3, "OK"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.example);
        EXPECT_EQ(WanderingReading::withReading(row.example, row.value), QByteArray(row.written));
    }
}

TEST(WanderingReading, ItMovesWithinItsRangeAndTheSeedRepeatsIt)
{
    // Each call makes a new reading, so the seed is all that differs between runs.
    const auto play = [](quint32 seed) {
        WanderingReading reading("+021.47", {-40, 150}, seed);
        QList<QByteArray> answers;
        for (int i = 0; i < 500; ++i)
            answers << reading.next();
        return answers;
    };
    const QList<QByteArray> first = play(7);
    EXPECT_EQ(play(7), first) << "the same seed, the same readings";
    EXPECT_NE(play(8), first);
    QSet<QByteArray> seen;
    for (const QByteArray &answer : first) {
        const double value = answer.toDouble();
        EXPECT_GE(value, -40) << answer.constData();
        EXPECT_LE(value, 150) << answer.constData();
        EXPECT_EQ(answer.size(), 7) << answer.constData();
        seen << answer;
    }
    EXPECT_GT(seen.size(), 100) << "no flat line";
}

TEST(WanderingReading, AThousandAnswersStayNearTheLinesOwnReadingAndNeverSitOnAnEnd)
{
    // For +021.47 the bound is 0.05 * 21.47 = 1.0735, so answers lie between about 20.40 and
    // 22.54, far inside the range. Five percent of zero would allow no movement, so that row has a
    // bound of its own.
    const struct
    {
        const char *example;
        std::pair<double, double> range;
        double nearest; // the answers stay within this of the example's reading
    } rows[] = {
        {"+021.47", {-40, 150}, 0.05 * 21.47},
        {"0001234.5", {0, 9999999.9}, 0.05 * 1234.5},
        {"0007.25", {0, 100}, 0.05 * 7.25},
        {"0000.00", {0, 100}, 10}, // a reading of zero moves within a little of its range
        {"0.99823", {0.5, 1.5}, 0.05},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.example);
        WanderingReading reading(row.example, row.range, 11);
        const double own = QByteArray(row.example).toDouble();
        QSet<QByteArray> seen;
        int atAnEnd = 0;
        for (int i = 0; i < 1000; ++i) {
            const QByteArray answer = reading.next();
            const double value = answer.toDouble();
            EXPECT_GE(value, row.range.first) << answer.constData();
            EXPECT_LE(value, row.range.second) << answer.constData();
            EXPECT_LE(std::abs(value - own), row.nearest) << answer.constData();
            // The comparisons bind first, then the ||, then the ?:, so this adds 1 for an answer
            // on either end.
            atAnEnd += value == row.range.first || value == row.range.second ? 1 : 0;
            seen << answer;
        }
        EXPECT_EQ(atAnEnd, 0) << "cut off at an end of the range: a flat line";
        // A few percent of 7.25 at two decimals is some forty readings; a flat line is one.
        EXPECT_GT(seen.size(), 20) << "no flat line";
    }
}

} // namespace
