/*
 * Converts between raw bytes and their escaped text on one line. Reading can fail and then returns
 * a message instead of bytes; writing cannot, since each byte has a form that reading accepts.
 */
#include "escapes.h"

namespace {

int hexValue(QChar c)
{
    // indexOf gives -1 for what is no hex digit, and the caller tests for that.
    const int v = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
    return v;
}

} // namespace

Expected<QByteArray, QString> unescape(const QString &text)
{
    auto failed = [](const QString &why) { return Unexpected{why}; };
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Up to 0xFF a character stands for the one byte of the same number, so é becomes 0xE9.
        if (c.unicode() > 0xFF)
            return failed(QStringLiteral("'%1' is not an 8-bit character").arg(c));
        if (c != u'\\') {
            out += char(c.unicode());
            continue;
        }
        if (++i >= text.size())
            return failed(QStringLiteral("'%1' ends in a lone backslash").arg(text));
        switch (text.at(i).unicode()) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // A digit past the end of the text counts as -1 too. For \x1B the digits are 1 and 11,
            // giving 27; the loop then steps past the second one.
            const int high = i + 1 < text.size() ? hexValue(text.at(i + 1)) : -1;
            const int low = i + 2 < text.size() ? hexValue(text.at(i + 2)) : -1;
            if (high < 0 || low < 0)
                return failed(QStringLiteral("'\\x' in '%1' needs two hex digits").arg(text));
            out += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return failed(QStringLiteral("unknown escape '\\%1' in '%2'").arg(text.at(i), text));
        }
    }
    return out;
}

QString escape(const QByteArray &bytes)
{
    QString out;
    for (char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and miss the range test
        // below.
        const auto b = uchar(ch);
        switch (b) {
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            // Always two digits, so a digit that follows stays apart: byte 5 and then A give
            // \x05A. A zero byte comes out as \x00.
            if (b >= 0x20 && b < 0x7F)
                out += QChar(b);
            else
                out += QStringLiteral("\\x%1").arg(b, 2, 16, QChar(u'0'));
        }
    }
    return out;
}
