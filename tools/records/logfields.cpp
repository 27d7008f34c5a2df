/*
 * Turns log values into cell text, and parses hex and guarded text back. The writing and reading
 * sides share one list of formula characters, so the guard that csvField adds is one that
 * withoutFormulaGuard recognises.
 */
#include "logfields.h"

#include <QRegularExpression>

#include <cstdlib>

namespace {

const QString &formulaStarts()
{
    static const QString starts = QStringLiteral("=+-@\t\r");
    return starts;
}

} // namespace

QString csvField(const QString &text)
{
    QString field = text;
    static const QRegularExpression plainNumber(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (!field.isEmpty() && formulaStarts().contains(field.front()) &&
        !plainNumber.match(field).hasMatch())
        field.prepend(u'\'');
    // Quoting comes after the guard, so the apostrophe lands inside the quotes: =1,2 becomes
    // "'=1,2".
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
        field.contains(u'\r')) {
        field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        field = u'"' + field + u'"';
    }
    return field;
}

QString withoutFormulaGuard(const QString &field)
{
    // The second character decides: '=A1 loses its apostrophe, 'abc keeps it.
    return field.size() > 1 && field.front() == u'\'' && formulaStarts().contains(field[1])
               ? field.mid(1)
               : field;
}

QString logTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString unixTime(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // Padding keeps a remainder of 7 ms as .007, not .7.
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QChar(u'0'));
}

QString utcOffset(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    // The sign is written separately: -12600 s gives 210 minutes, hence UTC-03:30.
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QLatin1Char(offset < 0 ? '-' : '+'))
        .arg(minutes / 60, 2, 10, QChar(u'0'))
        .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

std::optional<QByteArray> bytesOfHex(const QString &hex)
{
    QByteArray bytes;
    for (const QString &pair : hex.split(u' ', Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = pair.toUInt(&ok, 16);
        // The length check turns away "2" and "234", which toUInt accepts; a text without pairs
        // gives an empty array, not nullopt.
        if (!ok || pair.size() != 2)
            return std::nullopt;
        bytes += char(value);
    }
    return bytes;
}

QString millisecondsText(const std::optional<double> &ms)
{
    return ms ? QString::number(*ms, 'f', 2) : QString();
}
