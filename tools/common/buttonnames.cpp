/*
 * Finds a command button from what the user typed. A full name or telegram decides at once, a
 * caption only if a single button fits; otherwise the candidates go into the error message.
 */
#include "buttonnames.h"

ButtonMatch findCommandButton(const QString &name)
{
    const auto same = [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    ButtonMatch match;
    const QString caption = name.section(u'/', 0, 0);
    bool columnOk = true;
    // Column 0 stands for any column. A part after the slash that is no number rules out captions,
    // but full names and telegrams are still compared.
    const int column = name.contains(u'/') ? name.section(u'/', 1).toInt(&columnOk) : 0;
    for (const CommandButton &button : commandButtons()) {
        // This returns past candidates already gathered, so an exact name wins over an ambiguous
        // caption.
        if (same(name, button.name) || same(name, QLatin1String(telegramOf(button))))
            return {&button, {}};
        if (columnOk && same(caption, button.caption) && (column == 0 || column == button.column))
            match.candidates.append(&button);
    }
    if (match.candidates.size() == 1)
        return {match.candidates.first(), {}};
    return match;
}

Expected<const CommandButton *, QString> buttonOfName(const QString &name)
{
    const ButtonMatch match = findCommandButton(name);
    // Without a button, an empty candidate list means unknown and a filled one means ambiguous,
    // with two or more.
    if (match.button)
        return match.button;
    if (match.candidates.isEmpty())
        return Unexpected{
            QStringLiteral("no button is named '%1'; --list-buttons shows them").arg(name)};
    QStringList names;
    for (const CommandButton *button : match.candidates)
        names
            << QStringLiteral("%1 (%2/%3)").arg(button->name, button->caption).arg(button->column);
    return Unexpected{QStringLiteral("'%1' could mean %2; name one")
                          .arg(name, names.join(QStringLiteral(" or ")))};
}
