#include "taplog.h"

const QStringList &TapLog::columns()
{
    return tapLogColumns();
}

Expected<void, Failure> TapLog::append(const TapRow &row)
{
    QStringList fields;
    for (const TapLogColumn &column : tapLogColumnTable())
        fields << column.text(row);
    return m_file.append(fields);
}
