#include "replytable.h"

ReplyTable ReplyTable::builtIn()
{
    ReplyTable table;
    // Left and middle column: the same seven quantities from two measuring points.
    const char *readings[2][7] = {
        {"+021.47", "1013.25", "0.99823", "0012.50", "0007.25", "0001234.5", "0000987.6"},
        {"+019.86", "1008.70", "0.99791", "0011.95", "0006.80", "0002468.0", "0001357.9"},
    };
    for (int column = 0; column < 2; ++column) {
        for (int quantity = 0; quantity < 7; ++quantity) {
            const QByteArray telegram =
                "FR" + QByteArray::number(column + 1) + QByteArray::number(quantity + 1);
            table.set(telegram, readings[column][quantity]);
        }
    }
    table.set("CL01", "CL01 OK");
    table.set("CL02", "CL02 OK");
    table.set("CL03", "CL03 OK");
    return table;
}

std::optional<QByteArray> ReplyTable::replyTo(const QByteArray &telegram) const
{
    const auto it = m_replies.constFind(telegram);
    if (it == m_replies.constEnd())
        return std::nullopt;
    return *it;
}

void ReplyTable::set(const QByteArray &telegram, const QByteArray &reply)
{
    m_replies.insert(telegram, reply);
}

Expected<void, QString> ReplyTable::setFromEntry(const QString &entry)
{
    const qsizetype eq = entry.indexOf(u'=');
    if (eq < 0)
        return Unexpected{QStringLiteral("'%1' has no '='").arg(entry)};
    const auto telegram = unescape(entry.left(eq));
    if (!telegram)
        return Unexpected{telegram.error()};
    if (telegram->size() != 4)
        return Unexpected{
            QStringLiteral("telegram '%1' is not four bytes long").arg(entry.left(eq))};
    const auto reply = unescape(entry.mid(eq + 1));
    if (!reply)
        return Unexpected{reply.error()};
    set(*telegram, *reply);
    return {};
}

namespace {

int hexValue(QChar c)
{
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
            if (b >= 0x20 && b < 0x7F)
                out += QChar(b);
            else
                out += QStringLiteral("\\x%1").arg(b, 2, 16, QChar(u'0'));
        }
    }
    return out;
}
