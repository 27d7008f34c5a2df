#include "replytable.h"

#include "exchange/commandbuttons.h"

#include "datasheet/datasheet.h"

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
    const auto read = replyEntryOf(entry);
    if (!read)
        return Unexpected{read.error().words};
    set(read->telegram, read->answer);
    m_delaysMs.remove(read->telegram);
    // An answer given on the command line is played as it is written.
    m_ranges.remove(read->telegram);
    return {};
}

Expected<void, QString> ReplyTable::setFromText(const QString &text)
{
    const auto sheet = readDataSheet(text);
    if (!sheet)
        return Unexpected{sheet.error()};
    for (const SheetLine &line : *sheet) {
        set(line.telegram, line.answer);
        m_delaysMs.insert(line.telegram, line.delayMs);
        if (line.rule.range)
            m_ranges.insert(line.telegram, *line.rule.range);
    }
    return {};
}

std::optional<QByteArray> ReplyTable::answerTo(const QByteArray &telegram)
{
    const auto reply = replyTo(telegram);
    const auto range = m_ranges.constFind(telegram);
    if (!reply || range == m_ranges.constEnd())
        return reply;
    auto wandering = m_wandering.find(telegram);
    if (wandering == m_wandering.end())
        wandering =
            m_wandering
                .emplace(telegram, WanderingReading(*reply, *range, m_seed + qHash(telegram)))
                .first;
    return wandering->second.next();
}
