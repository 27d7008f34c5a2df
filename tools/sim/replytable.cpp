#include "replytable.h"

#include "exchange/commandbuttons.h"

#include <QRegularExpression>

ReplyTable ReplyTable::builtIn()
{
    ReplyTable table;
    // Left and middle column: the same seven quantities from two measuring points.
    const char *readings[2][7] = {
        {"+021.47", "1013.25", "0.99823", "0012.50", "0007.25", "0001234.5", "0000987.6"},
        {"+019.86", "1008.70", "0.99791", "0011.95", "0006.80", "0002468.0", "0001357.9"},
    };
    // Every button of the tool gets its answer, the telegram as the tool makes it; a command
    // is acknowledged with its own name.
    int shown[2] = {};
    for (const CommandButton &button : commandButtons()) {
        const QByteArray telegram = telegramOf(button);
        if (button.request == CommandButton::Request::Command)
            table.set(telegram, telegram + " OK");
        else
            table.set(telegram, readings[button.column - 1][shown[button.column - 1]++]);
    }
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
    // A comment after an entry starts at a # behind white space; a reply that holds such a #
    // writes it \x23.
    static const QRegularExpression comment(QStringLiteral("\\s#.*$"));
    QMap<QByteArray, int> givenOn;
    int number = 0;
    // Line by line, without a list of them all: a file of blank lines costs nothing.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QString trimmed = text.sliced(start, end - start).trimmed();
        start = end + 1;
        ++number;
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        int delayMs = 0;
        QString entry = trimmed;
        if (const auto match = delayed.match(trimmed); match.hasMatch()) {
            delayMs = match.captured(1).toInt();
            entry = match.captured(2);
        }
        entry.remove(comment);
        if (const auto set = setFromEntry(entry); !set)
            return Unexpected{QStringLiteral("line %1: %2").arg(number).arg(set.error())};
        const QString written = entry.left(entry.indexOf(u'='));
        const QByteArray telegram = *unescape(written); // setFromEntry has read it
        if (const auto first = givenOn.constFind(telegram); first != givenOn.constEnd())
            return Unexpected{QStringLiteral("line %1: %2 is given a second time; line %3 gives "
                                             "it first")
                                  .arg(number)
                                  .arg(written)
                                  .arg(*first)};
        givenOn.insert(telegram, number);
        m_delaysMs.insert(telegram, delayMs);
    }
    return {};
}
