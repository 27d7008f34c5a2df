#include "exchangelog.h"

#include "logcolumns.h"

#include "commandline/escapes.h"

const QStringList &ExchangeLog::columns()
{
    return cliLogColumns();
}

Expected<void, Failure> ExchangeLog::append(const LogRow &row)
{
    return m_file.append({
        logTime(row.time),
        utcOffset(row.time),
        QString::number(row.elapsedS, 'f', 3),
        row.comName,
        row.device,
        escape(row.telegram),
        QString::fromLatin1(factsOf(row.outcome).word),
        row.count ? QString::number(*row.count) : QString(),
        row.value,
        hexText(row.answer),
        row.shown,
        millisecondsText(row.firstByteMs),
        millisecondsText(row.lastByteMs),
        row.message,
        row.detail,
        unixTime(row.time),
        row.verdict,
    });
}
