#include "replytable.h"

#include <QRegularExpression>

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
    m_delaysMs.remove(*telegram);
    return {};
}

Expected<void, QString> ReplyTable::setFromText(const QString &text)
{
    static const QRegularExpression delayed(QStringLiteral("^([0-9]{1,6})ms\\s+(\\S.*)$"));
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        int delayMs = 0;
        QString entry = trimmed;
        if (const auto match = delayed.match(trimmed); match.hasMatch()) {
            delayMs = match.captured(1).toInt();
            entry = match.captured(2);
        }
        if (const auto set = setFromEntry(entry); !set)
            return Unexpected{QStringLiteral("line %1: %2").arg(i + 1).arg(set.error())};
        const qsizetype eq = entry.indexOf(u'=');
        m_delaysMs.insert(*unescape(entry.left(eq)), delayMs);
    }
    return {};
}
