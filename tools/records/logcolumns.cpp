/*
 * Names a log's program by matching its whole header, so reordered or extra columns match neither.
 */
#include "logcolumns.h"

#include "exchangecolumns.h"
#include "tapcolumns.h"

QString programOfHeader(const QByteArray &header)
{
    if (header == cliLogColumns().join(u',').toUtf8())
        return QStringLiteral("protokoll-cli");
    if (header == tapLogColumns().join(u',').toUtf8())
        return QStringLiteral("protokoll-tap");
    return {};
}
