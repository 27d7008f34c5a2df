/*
 * Feeds one column table to the CSV file, for header and rows alike.
 */
#include "exchangelog.h"

#include "logcolumns.h"

const QStringList &ExchangeLog::columns()
{
    return cliLogColumns();
}

Expected<void, Failure> ExchangeLog::append(const LogRow &row)
{
    return m_file.append(fieldsOf(exchangeLogColumns(), row));
}
