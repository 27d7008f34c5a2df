#include "exchangelog.h"

#include <QFileInfo>

namespace {

QString milliseconds(const std::optional<double> &ms)
{
    return ms ? QString::number(*ms, 'f', 2) : QString();
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

QString outcomeName(LogRow::Outcome outcome)
{
    switch (outcome) {
    case LogRow::Outcome::Answer:
        return QStringLiteral("answer");
    case LogRow::Outcome::Silence:
        return QStringLiteral("silence");
    case LogRow::Outcome::Problem:
        return QStringLiteral("problem");
    case LogRow::Outcome::OpenFailure:
        break;
    }
    return QStringLiteral("open failure");
}

QString csvField(const QString &text)
{
    QString field = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(u'\'');
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
        field.contains(u'\r')) {
        field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        field = u'"' + field + u'"';
    }
    return field;
}

QString logTime(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(QLatin1Char(offset < 0 ? '-' : '+'))
               .arg(minutes / 60, 2, 10, QChar(u'0'))
               .arg(minutes % 60, 2, 10, QChar(u'0'));
}

const QStringList &ExchangeLog::columns()
{
    static const QStringList names = {
        "time",          "com",          "device",        "telegram",
        "outcome",       "count",        "answer_hex",    "answer_shown",
        "first_byte_ms", "last_byte_ms", "error_message", "error_detail",
    };
    return names;
}

bool ExchangeLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = m_file.errorString();
        return false;
    }
    if (m_file.size() == 0 && !writeRecord(columns())) {
        *error = m_file.errorString();
        return false;
    }
    return true;
}

bool ExchangeLog::append(const LogRow &row)
{
    return writeRecord({
        logTime(row.time),
        row.comName,
        row.device,
        QString::fromLatin1(row.telegram),
        outcomeName(row.outcome),
        row.count ? QString::number(*row.count) : QString(),
        hexOf(row.answer),
        row.shown,
        milliseconds(row.firstByteMs),
        milliseconds(row.lastByteMs),
        row.message,
        row.detail,
    });
}

bool ExchangeLog::writeRecord(const QStringList &fields)
{
    QStringList escaped;
    for (const QString &field : fields)
        escaped << csvField(field);
    const QByteArray line = escaped.join(u',').toUtf8() + "\r\n";
    return m_file.write(line) == line.size() && m_file.flush();
}
