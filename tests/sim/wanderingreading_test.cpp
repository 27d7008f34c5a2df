#include "sim/wanderingreading.h"

#include "support/qtprinters.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(WanderingReading, AReadingIsWrittenAsTheExampleWritesIt)
{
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

} // namespace
