#include "cli/readingplot.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadingText, EveryKindAndEveryDigitArriveAtThePlotAsTheyLeft)
{
    const QList<Reading> readings = {
        {"Druck/1 FR12", 0.25, Reading::Kind::Value, 1013.2500012345},
        {"Temperatur/1 FR11", 1.5, Reading::Kind::Value, -0.000123456789},
        {"CL01/1 CL01", 2.0, Reading::Kind::Answer, 0},
        {"Dichte/2 FR23", 3.125, Reading::Kind::Silence, 0},
        {"Dichte/2 FR23", 4.0, Reading::Kind::Problem, 0},
        {"Dichte/2 FR23", 4.5, Reading::Kind::OpenFailure, 0},
    };
    QString title;
    const QList<Reading> back =
        readingsFromText(readingsAsText(readings, "protokoll-cli on COM2\t(x)"), &title);
    EXPECT_EQ(title, QString("protokoll-cli on COM2 (x)"));
    ASSERT_EQ(back.size(), readings.size());
    for (qsizetype i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE(readings[i].series.toStdString());
        EXPECT_EQ(back[i].series, readings[i].series);
        EXPECT_EQ(back[i].elapsedS, readings[i].elapsedS);
        EXPECT_EQ(int(back[i].kind), int(readings[i].kind));
        EXPECT_EQ(back[i].value, readings[i].value);
    }
}

TEST(ReadingText, TabsAndLineBreaksInASeriesNameBreakNoLine)
{
    const QList<Reading> back =
        readingsFromText(readingsAsText({{"odd\tname\nhere", 1, Reading::Kind::Value, 2}}, {}));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].series, QString("odd name here"));
    EXPECT_EQ(back[0].value, 2);
}

} // namespace
