#include "telegram.h"

#include "qtprinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct ButtonRow
{
    const char *name;
    const char *caption;
    const char *wire;
};

// The command table as the device sees it: every telegram written out byte for byte.
const ButtonRow kQuantityButtons[] = {
    {"Btn_11", "Temperatur", "FR11"},  {"Btn_12", "Druck", "FR12"},
    {"Btn_13", "Dichte", "FR13"},      {"Btn_14", "Duchfluss1", "FR14"},
    {"Btn_15", "Durchfluss2", "FR15"}, {"Btn_16", "Integrator1", "FR16"},
    {"Btn_17", "Integrator2", "FR17"}, {"Btn_21", "Temperatur", "FR21"},
    {"Btn_22", "Druck", "FR22"},       {"Btn_23", "Dichte", "FR23"},
    {"Btn_24", "Duchfluss1", "FR24"},  {"Btn_25", "Durchfluss2", "FR25"},
    {"Btn_26", "Integrator1", "FR26"}, {"Btn_27", "Integrator2", "FR27"},
};

const ButtonRow kCommandButtons[] = {
    {"Btn_CL01", "CL01", "CL01"},
    {"Btn_CL02", "CL02", "CL02"},
    {"Btn_CL03", "CL03", "CL03"},
};

TEST(QuantityTelegram, EachButtonNameGivesItsFourBytes)
{
    for (const auto &row : kQuantityButtons) {
        SCOPED_TRACE(row.name);
        const QByteArray telegram = quantityTelegram(QString::fromLatin1(row.name));
        EXPECT_EQ(telegram, QByteArray(row.wire));
        EXPECT_EQ(telegram.size(), 4);
    }
}

TEST(QuantityTelegram, BothDuchflussButtonsDifferByColumnNotByCaption)
{
    EXPECT_EQ(quantityTelegram("Btn_14"), QByteArray("\x46\x52\x31\x34"));
    EXPECT_EQ(quantityTelegram("Btn_24"), QByteArray("\x46\x52\x32\x34"));
}

TEST(QuantityTelegram, NameWithoutTwoDigitsIsRefused)
{
    for (const char *name : {"Btn_", "Btn_1", "Btn_CL01", "Btn_-1", "Panel1"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(quantityTelegram(QString::fromLatin1(name)), std::invalid_argument);
    }
}

TEST(CommandTelegram, EachCaptionIsSentAsItStands)
{
    for (const auto &row : kCommandButtons) {
        SCOPED_TRACE(row.name);
        const QByteArray telegram = commandTelegram(QString::fromLatin1(row.caption));
        EXPECT_EQ(telegram, QByteArray(row.wire));
        EXPECT_EQ(telegram.size(), 4);
    }
}

TEST(CommandTelegram, ChangedCaptionIsWhatGoesOnTheLine)
{
    EXPECT_EQ(commandTelegram(QStringLiteral("CL9\u00e4")), QByteArray("CL9\xe4"));
    EXPECT_THROW(commandTelegram(QStringLiteral("CL\u20ac1")), std::invalid_argument);
}

} // namespace
