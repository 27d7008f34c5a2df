/*
 * Lists the tap log's columns and tells from a header row which program's log it heads.
 */
#include "logcolumns.h"

const QStringList &tapLogColumns()
{
    using namespace LogColumn;
    static const QStringList names = {
        LogColumn::time, utcOffset, elapsedS, device,      direction,  burst,
        count,           hex,       shown,    firstByteMs, lastByteMs, unixTime,
    };
    return names;
}

QString programOfHeader(const QByteArray &header)
{
    // The whole row must match, names and order alike; one column more or less gives an empty
    // name.
    if (header == cliLogColumns().join(u',').toUtf8())
        return QStringLiteral("protokoll-cli");
    if (header == tapLogColumns().join(u',').toUtf8())
        return QStringLiteral("protokoll-tap");
    return {};
}
