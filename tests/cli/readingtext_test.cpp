/*
 * Sends readings through readingsAsText and back through readingsFromText, and expects title,
 * series, time, outcome and value unchanged, save that tabs and line breaks in a name come back as
 * spaces.
 */
#include "cli/readingtext.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadingText, EveryKindAndEveryDigitArriveAtThePlotAsTheyLeft)
{
    // Three answers and the three other outcomes; CL01 is an answer without a number, which must
    // come back as nullopt, not as 0.
    const QList<Reading> readings = {
        {"Druck/1 FR12", 0.25, Outcome::Answer, 1013.2500012345},
        {"Temperatur/1 FR11", 1.5, Outcome::Answer, -0.000123456789},
        {"CL01/1 CL01", 2.0, Outcome::Answer, std::nullopt},
        {"Dichte/2 FR23", 3.125, Outcome::Silence, std::nullopt},
        {"Dichte/2 FR23", 4.0, Outcome::Problem, std::nullopt},
        {"Dichte/2 FR23", 4.5, Outcome::OpenFailure, std::nullopt},
    };
    const TitledReadings read =
        readingsFromText(readingsAsText(readings, "protokoll-cli on COM2\t(x)"));
    EXPECT_EQ(read.title, QString("protokoll-cli on COM2 (x)"));
    const QList<Reading> &back = read.readings;
    // The loop indexes back by the positions of readings, so a lost line has to stop the test
    // here.
    ASSERT_EQ(back.size(), readings.size());
    for (qsizetype i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE(readings[i].series.toStdString());
        EXPECT_EQ(back[i].series, readings[i].series);
        // Compared exactly, with no tolerance: the text has to carry enough digits to give the
        // same double again.
        EXPECT_EQ(back[i].elapsedS, readings[i].elapsedS);
        EXPECT_EQ(int(back[i].outcome), int(readings[i].outcome));
        EXPECT_EQ(back[i].value, readings[i].value);
    }
}

TEST(ReadingText, TabsAndLineBreaksInASeriesNameBreakNoLine)
{
    const QList<Reading> back =
        readingsFromText(readingsAsText({{"odd\tname\nhere", 1, Outcome::Answer, 2}}, {})).readings;
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].series, QString("odd name here"));
    EXPECT_EQ(back[0].value, std::optional<double>(2));
}

} // namespace
