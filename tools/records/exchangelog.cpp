#include "exchangelog.h"

const QStringList &ExchangeLog::columns()
{
    return cliLogColumns();
}

Expected<void, Failure> ExchangeLog::append(const LogRow &row)
{
    QStringList fields;
    for (const ExchangeLogColumn &column : exchangeLogColumns())
        fields << column.text(row);
    return m_file.append(fields);
}
