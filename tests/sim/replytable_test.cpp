#include "sim/replytable.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(ReplyTable, KnowsEveryTelegramOfTheToolAndNothingElse)
{
    const ReplyTable table = ReplyTable::builtIn();
    for (const char *telegram :
         {"FR11", "FR12", "FR13", "FR14", "FR15", "FR16", "FR17", "FR21", "FR22", "FR23", "FR24",
          "FR25", "FR26", "FR27", "CL01", "CL02", "CL03"}) {
        SCOPED_TRACE(telegram);
        EXPECT_TRUE(table.replyTo(telegram).has_value());
    }
    EXPECT_EQ(table.entries().size(), 17);
    EXPECT_FALSE(table.replyTo("FR18"));
    EXPECT_EQ(table.replyTo("FR11"), QByteArray("+021.47"));
}

TEST(ReplyTable, EntryOverridesOneTelegramWithEscapedBytes)
{
    ReplyTable table = ReplyTable::builtIn();
    EXPECT_FALSE(table.setFromEntry("FR11=4\\0\\r\\n\\x7f\\xFF\\\\=\\t"));
    EXPECT_EQ(table.replyTo("FR11"), QByteArray("4\0\r\n\x7f\xff\\=\t", 9));
    EXPECT_EQ(table.replyTo("FR12"), QByteArray("1013.25"));
}

TEST(ReplyTable, EntryThatCannotBeReadIsRefusedWithAReason)
{
    ReplyTable table;
    for (const char *entry : {"FR11", "FR1=x", "FR111=x", "FR11=\\x4", "FR11=\\q", "FR11=ab\\"}) {
        SCOPED_TRACE(entry);
        const auto error = table.setFromEntry(QString::fromLatin1(entry));
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->isEmpty());
    }
    EXPECT_TRUE(table.entries().isEmpty());
}

TEST(Escape, PrintsEveryByteOnOneLineAndReadsBack)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString printed = escape(all);
    EXPECT_FALSE(printed.contains(u'\n'));
    EXPECT_FALSE(printed.contains(u'\r'));
    EXPECT_EQ(unescape(printed), all);
}

} // namespace
