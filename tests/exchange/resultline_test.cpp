/*
 * Checks the forms in which an exchange's result is shown. ResultLine is made by answer(),
 * silence(), problem() or as an empty line; text() keeps the raw bytes, while displayText(),
 * hexDump() and timingText() make them readable. visibleText() turns each byte into exactly one
 * character, so control bytes in an answer can neither break the line nor hide the count at its
 * end.
 */
#include "exchange/resultline.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(ResultLine, EachOutcomeHasItsOwnText)
{
    EXPECT_EQ(ResultLine().text(), QByteArray());
    EXPECT_EQ(ResultLine::silence().text(), QByteArray("???"));
    EXPECT_EQ(ResultLine::problem().text(), QByteArray("Problem"));
    EXPECT_EQ(ResultLine::answer("427", 3).text(), QByteArray("427 [3]"));
    // The last seven characters are the space, the brackets and four digits: a large count has no
    // thousands separator.
    EXPECT_EQ(ResultLine::answer(QByteArray(1234, 'x'), 1234).text().right(7),
              QByteArray(" [1234]"));
}

struct ByteRow
{
    const char *meaning;
    unsigned char byte;
    char16_t shown;
};

TEST(VisibleText, ControlAndHighBytesBecomeVisibleCharacters)
{
    const ByteRow rows[] = {
        {"NUL", 0x00, u'\u2400'},
        {"TAB", 0x09, u'\u2409'},
        {"LF", 0x0A, u'\u240A'},
        {"CR", 0x0D, u'\u240D'},
        {"ESC", 0x1B, u'\u241B'},
        {"DEL", 0x7F, u'\u2421'},
        {"space", 0x20, u' '},
        {"digit", 0x34, u'4'},
        {"tilde", 0x7E, u'~'},
        {"euro sign", 0x80, u'\u20AC'},
        {"unassigned 0x81", 0x81, u'\uFFFD'},
        {"left double quote", 0x93, u'\u201C'},
        {"y diaeresis", 0x9F, u'\u0178'},
        {"no-break space, not to pass for a space", 0xA0, u'\u237D'},
        {"soft hyphen, not to vanish", 0xAD, u'\u2027'},
        {"degree sign", 0xB0, u'\u00B0'},
        {"a umlaut", 0xE4, u'\u00E4'},
        {"y with diaeresis", 0xFF, u'\u00FF'},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const QString shown = visibleText(QByteArray(1, char(row.byte)));
        // Stops before at(0), which needs at least one character.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.at(0).unicode(), row.shown);
    }
}

TEST(VisibleText, TheRowFrom0x80To0x9FIsWindows1252)
{
    // The standard table, with its five unassigned bytes as the replacement character.
    const char16_t windows1252[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, // 88..8F
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, // 98..9F
    };
    // The index is the offset from 0x80: entry 19 belongs to byte 0x93 and holds 0x201C, the left
    // double quote.
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(0x80 + i);
        const QString shown = visibleText(QByteArray(1, char(0x80 + i)));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.at(0).unicode(), windows1252[i]);
    }
}

TEST(ResultLine, TimingReadsInMillisecondsAndSilenceHasNone)
{
    const ReplyTiming timing{.firstByteMs = 12.44, .lastByteMs = 19.76};
    // Each time is rounded to one decimal: 12.44 becomes 12.4 and 19.76 becomes 19.8.
    EXPECT_EQ(ResultLine::answer("427", 3).withTiming(timing).timingText(),
              QString("first byte after 12.4 ms, last after 19.8 ms"));
    EXPECT_EQ(ResultLine::answer("427", 3).timingText(), QString());
    // A timing without a first or last byte gives no text, the same as no timing at all.
    EXPECT_EQ(ResultLine::silence().withTiming({}).timingText(), QString());
    // Through an adapter that holds what it receives, each time may hold that much of its delay.
    EXPECT_EQ(ResultLine::answer("427", 3)
                  .withTiming({.firstByteMs = 12.44, .lastByteMs = 19.76, .adapterHoldsMs = 16})
                  .timingText(),
              QString("first byte after 12.4 ms, last after 19.8 ms, each up to 16 ms of it the "
                      "adapter's latency timer"));
}

TEST(VisibleText, EveryByteValueGivesOneCharacterThatNeitherCutsNorBreaksTheLine)
{
    QByteArray all;
    // The counter is an int because an 8-bit one would wrap to 0 before reaching 256 and the loop
    // would not end.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString shown = visibleText(all + all);

    // All 256 values twice give 512 characters, so text cut at a NUL or two bytes merged into one
    // would show in the size.
    ASSERT_EQ(shown.size(), 512);
    for (QChar c : shown) {
        SCOPED_TRACE(int(c.unicode()));
        EXPECT_NE(c.category(), QChar::Other_Control);
        EXPECT_NE(c.category(), QChar::Separator_Line);
        EXPECT_NE(c.category(), QChar::Separator_Paragraph);
        EXPECT_FALSE(c.isNull());
    }
}

TEST(ResultLine, DisplayKeepsTheCountAtTheEndOfAnAnswerWithLineBreaks)
{
    // The literal is split after the NUL because "\02" would be read as a single octal escape. The
    // explicit length of 5 keeps the NUL and the "2" behind it.
    const ResultLine line = ResultLine::answer(QByteArray("1\r\n\0"
                                                          "2",
                                                          5),
                                               5);
    EXPECT_EQ(line.displayText(), QString::fromUtf8("1\u240D\u240A\u24002 [5]"));
}

TEST(ResultLine, HexDumpShowsTheAnswerInRowsOfSixteen)
{
    EXPECT_EQ(ResultLine::answer("427", 3).hexDump(), QString("0000  34 32 37"));
    const QByteArray seventeen("0123456789abcdef\xff", 17);
    // Sixteen bytes fill the row at offset 0000; the seventeenth starts a new one at hexadecimal
    // 0010. No line break follows the last row.
    EXPECT_EQ(ResultLine::answer(seventeen, 17).hexDump(),
              QString("0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\n0010  FF"));
    EXPECT_EQ(ResultLine::silence().hexDump(), QString());
}

} // namespace
