/*
 * Finds a number by pattern and tidies it as text, never converting it, so its decimals stay as
 * the answer had them.
 */
#include "reading.h"

#include <QRegularExpression>

#include <algorithm>

QString firstNumberIn(const QByteArray &answer)
{
    static const QRegularExpression number(QStringLiteral("([+-]?)([0-9]+)(\\.[0-9]+)?"));
    const auto match = number.match(QString::fromLatin1(answer));
    if (!match.hasMatch())
        return {};
    QString whole = match.captured(2);
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    const QString plain = whole + match.captured(3);
    // Zero loses its minus: "-00.0" is trimmed to "0.0" and returned without a sign.
    const bool zero =
        std::none_of(plain.cbegin(), plain.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    return (match.captured(1) == QLatin1String("-") && !zero ? QStringLiteral("-") : QString()) +
           plain;
}
