/*
 * Checks how a button becomes the bytes to send: a quantity telegram is built from the digits in
 * the button's name, a command telegram from its caption. Both refuse input they cannot turn into
 * a telegram with std::invalid_argument.
 */
#include "exchange/telegram.h"

#include "support/buttontable.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(QuantityTelegram, EachButtonNameGivesItsFourBytes)
{
    for (const ButtonRow &row : kButtonTable) {
        if (row.command)
            continue;
        SCOPED_TRACE(row.name);
        const QByteArray telegram = quantityTelegram(row.buttonName());
        EXPECT_EQ(telegram, row.telegram());
        EXPECT_EQ(telegram.size(), 4);
    }
}

TEST(QuantityTelegram, BothDuchflussButtonsDifferByColumnNotByCaption)
{
    // The bytes spell FR14, and FR24 below: the digits come straight from the name.
    EXPECT_EQ(quantityTelegram("Btn_14"), QByteArray("\x46\x52\x31\x34"));
    EXPECT_EQ(quantityTelegram("Btn_24"), QByteArray("\x46\x52\x32\x34"));
}

TEST(QuantityTelegram, NameWithoutTwoDigitsIsRefused)
{
    // Exactly two digits must follow the prefix; a sign, as in "Btn_-1", does not pass for one.
    for (const char *name : {"Btn_", "Btn_1", "Btn_CL01", "Btn_-1", "Panel1"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(quantityTelegram(QString::fromLatin1(name)), std::invalid_argument);
    }
}

TEST(CommandTelegram, EachCaptionIsSentAsItStands)
{
    for (const ButtonRow &row : kButtonTable) {
        if (!row.command)
            continue;
        SCOPED_TRACE(row.name);
        const QByteArray telegram = commandTelegram(QString::fromLatin1(row.caption));
        EXPECT_EQ(telegram, row.telegram());
        EXPECT_EQ(telegram.size(), 4);
    }
}

TEST(CommandTelegram, ChangedCaptionIsWhatGoesOnTheLine)
{
    // The umlaut goes out as the single byte 0xE4. The euro sign has no Latin-1 byte and is
    // refused rather than replaced.
    EXPECT_EQ(commandTelegram(QStringLiteral("CL9\u00e4")), QByteArray("CL9\xe4"));
    EXPECT_THROW(commandTelegram(QStringLiteral("CL\u20ac1")), std::invalid_argument);
}

} // namespace
