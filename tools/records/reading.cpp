#include "reading.h"

#include <QRegularExpression>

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
    const bool zero = !plain.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (match.captured(1) == QLatin1String("-") && !zero ? QStringLiteral("-") : QString()) +
           plain;
}
