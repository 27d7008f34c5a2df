/*
 * Pins down how findCommandButton turns typed text into a button of the command table. The tests
 * cover its three outcomes: a unique hit sets button and leaves candidates empty, an ambiguous
 * caption leaves button null and lists the contenders, and text that fits nothing leaves both
 * empty. A caller therefore has to look at candidates to tell ambiguous from unknown.
 */
#include "common/buttonnames.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(FindCommandButton, NamesOneButtonByNameTelegramUniqueCaptionOrCaptionAndColumn)
{
    const struct
    {
        const char *given;
        const char *found;
    } rows[] = {
        {"Btn_24", "Btn_24"},  {"btn_cl03", "Btn_CL03"},    {"FR17", "Btn_17"},
        {"fr21", "Btn_21"},    {"CL02", "Btn_CL02"},        {"Temperatur/2", "Btn_21"},
        {"druck/1", "Btn_12"}, {"Integrator2/2", "Btn_27"}, {"CL03/3", "Btn_CL03"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.given);
        const ButtonMatch match = findCommandButton(QString::fromLatin1(row.given));
        // Fatal on null, because the next line reads through the pointer.
        ASSERT_NE(match.button, nullptr);
        EXPECT_EQ(match.button->name, QString::fromLatin1(row.found));
        EXPECT_TRUE(match.candidates.isEmpty());
    }
}

TEST(FindCommandButton, ACaptionBothColumnsBearNamesNoneAndListsBoth)
{
    const ButtonMatch match = findCommandButton("Duchfluss1");
    EXPECT_EQ(match.button, nullptr);
    QStringList names;
    for (const CommandButton *candidate : match.candidates)
        names << candidate->name;
    EXPECT_EQ(names, QStringList({"Btn_14", "Btn_24"}));
}

TEST(FindCommandButton, WhatNamesNoButtonFindsNothing)
{
    // Near misses fail outright: Temperatur/2 names a button, Temperatur/3 does not.
    for (const char *given : {"Temperature", "FR18", "Btn_28", "Temperatur/3", "Temperatur/x",
                              "CL01/2", "Druck/", "", "/1"}) {
        SCOPED_TRACE(given);
        const ButtonMatch match = findCommandButton(QString::fromLatin1(given));
        EXPECT_EQ(match.button, nullptr);
        EXPECT_TRUE(match.candidates.isEmpty());
    }
}

} // namespace
