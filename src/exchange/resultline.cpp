/*
 * Carries the outcome of an exchange as a value and renders it as raw bytes, screen text, a hex
 * dump or a timing phrase. The factory functions set the kind, and text() chooses its wording from
 * that alone. The screen form is made from text() by mapping one byte at a time, so the two cannot
 * drift apart.
 */
#include "resultline.h"

#include <array>

namespace {

// Windows-1252 for 0x80..0x9F; its five unassigned bytes show as the replacement character.
constexpr std::array<char16_t, 32> kWindows1252High = {
    u'\u20AC', u'\uFFFD', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\uFFFD', u'\u017D', u'\uFFFD',
    u'\uFFFD', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\uFFFD', u'\u017E', u'\u0178',
};

constexpr char16_t kControlPictures = u'\u2400';
// Delete lies outside the run of control codes, so its picture needs its own constant.
constexpr char16_t kDeletePicture = u'\u2421';
constexpr char16_t kNoBreakSpacePicture = u'\u237D'; // SHOULDERED OPEN BOX
constexpr char16_t kSoftHyphenPicture = u'\u2027';   // HYPHENATION POINT

// The tests run upwards through the byte values, and each relies on the ones before it having
// taken the lower range.
QChar visibleChar(unsigned char byte)
{
    // The pictures stand in the order of the control codes, so carriage return, 0x0D, becomes
    // U+240D.
    if (byte < 0x20)
        return QChar(char16_t(kControlPictures + byte));
    if (byte < 0x7F)
        return QChar(char16_t(byte));
    if (byte == 0x7F)
        return QChar(kDeletePicture);
    // Bytes 0x80 to 0x9F give indexes 0 to 31, exactly the table's size.
    if (byte < 0xA0)
        return QChar(kWindows1252High[byte - 0x80]);
    // A no-break space would pass for a space, and a soft hyphen shows as nothing at all.
    if (byte == 0xA0)
        return QChar(kNoBreakSpacePicture);
    if (byte == 0xAD)
        return QChar(kSoftHyphenPicture);
    // From 0xA0 up, Windows-1252 and Unicode share their numbers: 0xE4 is U+00E4.
    return QChar(char16_t(byte));
}

} // namespace

// The count is stored as given, not taken from the size of the bytes; an exchange passes the
// number it found waiting.
ResultLine ResultLine::answer(const QByteArray &bytes, int count)
{
    ResultLine line;
    line.m_kind = Kind::Answer;
    line.m_answer = bytes;
    line.m_count = count;
    return line;
}

ResultLine ResultLine::withTiming(const ReplyTiming &timing) const
{
    // Works on a copy, so it can be chained onto a freshly made answer.
    ResultLine line = *this;
    line.m_timing = timing;
    return line;
}

ResultLine ResultLine::silence()
{
    ResultLine line;
    line.m_kind = Kind::Silence;
    return line;
}

ResultLine ResultLine::problem()
{
    ResultLine line;
    line.m_kind = Kind::Problem;
    return line;
}

QByteArray ResultLine::text() const
{
    switch (m_kind) {
    case Kind::Empty:
        return {};
    case Kind::Answer:
        return m_answer + " [" + QByteArray::number(m_count) + "]";
    case Kind::Silence:
        return "???";
    case Kind::Problem:
        return "Problem";
    }
    return {};
}

QString ResultLine::displayText() const
{
    return visibleText(text());
}

QString ResultLine::hexDump() const
{
    QString dump;
    // Twenty bytes make two rows, 0000 with sixteen bytes and 0010 with the last four, since mid
    // stops at the end.
    for (qsizetype row = 0; row < m_answer.size(); row += 16) {
        if (row > 0)
            dump += u'\n';
        dump += QString::number(row, 16).rightJustified(4, u'0') + u' ';
        const QByteArray bytes = m_answer.mid(row, 16);
        // The cast matters where char is signed: 0xE4 would otherwise be a negative number and not
        // print as E4.
        for (char byte : bytes)
            dump += u' ' + QString::number(uchar(byte), 16).rightJustified(2, u'0').toUpper();
    }
    return dump;
}

QString ResultLine::timingText() const
{
    if (!m_timing.firstByteMs || !m_timing.lastByteMs)
        return {};
    const QString roundTrip = m_timing.roundTripMs
                                  ? QStringLiteral(", at the device; round trip %1 ms")
                                        .arg(*m_timing.roundTripMs, 0, 'f', 1)
                                  : QString();
    // The last call fills %3 and %4 together; either text may be empty and then adds nothing.
    return QStringLiteral("first byte after %1 ms, last after %2 ms%3%4")
        .arg(*m_timing.firstByteMs, 0, 'f', 1)
        .arg(*m_timing.lastByteMs, 0, 'f', 1)
        .arg(adapterDelayNote(m_timing), roundTrip);
}

QString adapterDelayNote(const ReplyTiming &timing)
{
    if (!timing.adapterHoldsMs)
        return {};
    return QStringLiteral(", each up to %1 ms of it the adapter's latency timer")
        .arg(*timing.adapterHoldsMs);
}

QString visibleText(const QByteArray &bytes)
{
    QString text;
    // Every byte becomes exactly one QChar, so the byte count is also the length of the text.
    text.reserve(bytes.size());
    for (char byte : bytes)
        text += visibleChar(uchar(byte));
    return text;
}
