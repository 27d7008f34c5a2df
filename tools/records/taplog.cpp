/*
 * Appends tap reads to the log, one row for each read.
 */
#include "taplog.h"

#include "logcolumns.h"

const QStringList &TapLog::columns()
{
    return tapLogColumns();
}

Expected<void, Failure> TapLog::append(const TapRow &row)
{
    return m_file.append(fieldsOf(tapLogColumnTable(), row));
}
