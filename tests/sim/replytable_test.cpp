/*
 * Checks the reply table from both ends: text goes in as a single entry or as a whole hand-written
 * table, and reply bytes and an answer time per telegram come out. The built-in table is held
 * against kButtonTable, so the readings in the two have to agree. The last tests take bytes
 * through escape and unescape and expect them back unchanged.
 */
#include "sim/replytable.h"

#include "support/buttontable.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplyTable, KnowsEveryTelegramOfTheToolAndNothingElse)
{
    const ReplyTable table = ReplyTable::builtIn();
    for (const ButtonRow &row : kButtonTable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(table.replyTo(row.telegram()), QByteArray(row.reading));
    }
    // The loop shows that no button is missing; the equal count then rules out an extra entry.
    EXPECT_EQ(table.entries().size(), qsizetype(kButtonTable.size()));
    EXPECT_FALSE(table.replyTo("FR18"));
}

TEST(ReplyTable, EntryOverridesOneTelegramWithEscapedBytes)
{
    ReplyTable table = ReplyTable::builtIn();
    EXPECT_TRUE(table.setFromEntry("FR11=4\\0\\r\\n\\x7f\\xFF\\\\=\\t"));
    // The length is given because the second byte is zero: without it the expected value would end
    // after "4". Only the first = divides telegram from answer, so the later one is data.
    EXPECT_EQ(table.replyTo("FR11"), QByteArray("4\0\r\n\x7f\xff\\=\t", 9));
    EXPECT_EQ(table.replyTo("FR12"), QByteArray("1013.25"));
}

TEST(ReplyTable, EntryThatCannotBeReadIsRefusedWithAReason)
{
    ReplyTable table;
    // In turn: no =, a telegram of three bytes, one of five, \x with a single digit, an unknown
    // escape, and a backslash with nothing after it.
    for (const char *entry : {"FR11", "FR1=x", "FR111=x", "FR11=\\x4", "FR11=\\q", "FR11=ab\\"}) {
        SCOPED_TRACE(entry);
        const auto set = table.setFromEntry(QString::fromLatin1(entry));
        ASSERT_FALSE(set);
        EXPECT_FALSE(set.error().isEmpty());
    }
    EXPECT_TRUE(table.entries().isEmpty());
}

TEST(ReplyTable, TableWrittenByHandHasEntriesCommentsAndTheDevicesAnswerTimes)
{
    ReplyTable table;
    // The escaped \r\n in the first entry belongs to the answer, while the real one behind it only
    // ends the line. In the last entry 12ms stands directly before the =, so it is the telegram
    // and not a delay.
    const auto set = table.setFromText("# Tessaro, from the data sheet\r\n"
                                       "\n"
                                       "FR11=+021.47\\r\\n\r\n"
                                       "  40ms FR12=1013.25\n"
                                       "12ms=starts like a delay\n");
    ASSERT_TRUE(set) << set.error().toStdString();
    EXPECT_EQ(table.replyTo("FR11"), QByteArray("+021.47\r\n"));
    EXPECT_EQ(table.delayMsOf("FR11"), 0);
    EXPECT_EQ(table.replyTo("FR12"), QByteArray("1013.25"));
    EXPECT_EQ(table.delayMsOf("FR12"), 40);
    EXPECT_EQ(table.replyTo("12ms"), QByteArray("starts like a delay"));
    EXPECT_EQ(table.entries().size(), 3);

    EXPECT_TRUE(table.setFromEntry("FR12=1008.70"));
    EXPECT_EQ(table.delayMsOf("FR12"), 0) << "an entry given again keeps the old answer time";

    ReplyTable broken;
    const auto refused = broken.setFromText("FR11=1\n# fine\nFR1=x\n");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().startsWith("line 3, column 1: ")) << refused.error().toStdString();
}

TEST(ReplyTable, ACommentAfterAnEntryIsNoPartOfTheAnswerAndATelegramGivenTwiceNamesBothLines)
{
    ReplyTable table;
    const auto set = table.setFromText("FR11=+021.47 # the temperature\n"
                                       "FR12=1013.25\t# the pressure\n"
                                       "FR13=A#B \\x23 not a comment\n");
    ASSERT_TRUE(set) << set.error().toStdString();
    EXPECT_EQ(table.replyTo("FR11"), QByteArray("+021.47"));
    EXPECT_EQ(table.replyTo("FR12"), QByteArray("1013.25"));
    EXPECT_EQ(table.replyTo("FR13"), QByteArray("A#B # not a comment"));

    ReplyTable twice;
    const auto refused = twice.setFromText("FR11=1\n# a comment\n\n40ms FR11=2\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              QString("line 4: FR11 is given a second time; line 1 gives it first"));
}

TEST(Escape, WritesEveryByteBeyondPrintableAsciiAsItsHexAndReadsRawBytesAsThemselves)
{
    EXPECT_EQ(escape(QByteArray("~\x7f\x80\xff\x1f \x00", 7)),
              QString("~\\x7f\\x80\\xff\\x1f \\x00"));
    EXPECT_EQ(*unescape(QByteArray("\xff\xc3\xa9\\xFF")), QByteArray("\xff\xc3\xa9\xff"));
    EXPECT_EQ(*unescape(QString::fromUtf8("\xc3\xa9")), QByteArray("\xc3\xa9"))
        << "a text is its UTF-8 bytes";
}

TEST(Escape, PrintsEveryByteOnOneLineAndReadsBack)
{
    QByteArray all;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString printed = escape(all);
    EXPECT_FALSE(printed.contains(u'\n'));
    EXPECT_FALSE(printed.contains(u'\r'));
    const auto back = unescape(printed);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);
}

} // namespace
