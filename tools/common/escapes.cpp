/*
 * Turns command-line text with backslash escapes into raw bytes, and bytes back into printable
 * ASCII. Reading is one pass that copies plain bytes and stops at the first bad escape, so a
 * caller gets the whole result or a message, never a part of it. What escape writes, unescape
 * reads back to the same bytes.
 */
#include "escapes.h"

#include <cctype>

namespace {

// The digit's place in the list is its value, so 'B' gives 11; a character that is no hex digit
// gives -1.
int hexValue(char c)
{
    return int(QByteArrayLiteral("0123456789abcdef").indexOf(char(std::tolower(uchar(c)))));
}

} // namespace

Expected<QByteArray, QString> unescape(const QByteArray &text)
{
    const auto failed = [&text](const char *why) {
        return Unexpected{QString::fromLatin1(why).arg(QString::fromUtf8(text))};
    };
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return failed("'%1' ends in a lone backslash");
        switch (text.at(i)) {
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
            // A digit past the end counts as -1, so text cut short fails like a wrong digit.
            // "\x4a" gives 4 * 16 + 10 = 74.
            const int high = i + 1 < text.size() ? hexValue(text.at(i + 1)) : -1;
            const int low = i + 2 < text.size() ? hexValue(text.at(i + 2)) : -1;
            if (high < 0 || low < 0)
                return failed("'\\x' in '%1' needs two hex digits");
            out += char(high * 16 + low);
            // Leaves i on the second digit; the loop's own step moves past it.
            i += 2;
            break;
        }
        default:
            return Unexpected{QStringLiteral("unknown escape '\\%1' in '%2'")
                                  .arg(QString::fromUtf8(text.mid(i, 1)), QString::fromUtf8(text))};
        }
    }
    return out;
}

Expected<QByteArray, QString> unescape(const QString &text)
{
    return unescape(text.toUtf8());
}

QString escape(const QByteArray &bytes)
{
    QString out;
    for (char ch : bytes) {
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
            // Everything outside printable ASCII becomes two hex digits, so a zero byte prints as
            // \x00 and "é" as \xc3\xa9.
            if (b >= 0x20 && b < 0x7F)
                out += QChar(b);
            else
                out += QStringLiteral("\\x%1").arg(b, 2, 16, QChar(u'0'));
        }
    }
    return out;
}
