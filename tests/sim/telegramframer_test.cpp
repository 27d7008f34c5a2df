/*
 * Feeds bytes with made-up times in milliseconds, so the framer's pauses are tested without
 * waiting.
 */
#include "sim/telegramframer.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(TelegramFramer, CutsTheStreamIntoFourByteTelegrams)
{
    TelegramFramer framer;
    EXPECT_EQ(framer.feed("FR", 0), QList<QByteArray>());
    EXPECT_EQ(framer.feed("11CL0", 10), QList<QByteArray>({"FR11"}));
    // The CL0 kept from the last call is completed by the 1; FR2 stays behind for the next.
    EXPECT_EQ(framer.feed("1FR23FR2", 20), QList<QByteArray>({"CL01", "FR23"}));
}

TEST(TelegramFramer, PauseDropsAnUnfinishedTelegram)
{
    TelegramFramer framer(50);
    EXPECT_EQ(framer.feed("xF", 0), QList<QByteArray>());
    EXPECT_EQ(framer.feed("FR11", 51), QList<QByteArray>({"FR11"}));
    EXPECT_EQ(framer.dropped(), QByteArray("xF"));
    EXPECT_EQ(framer.feed("FR1", 60), QList<QByteArray>());
    // The gap is 110 - 60 = 50, and only a longer one drops the FR1 already waiting.
    EXPECT_EQ(framer.feed("2", 110), QList<QByteArray>({"FR12"})) << "50 ms is no pause yet";
}

} // namespace
