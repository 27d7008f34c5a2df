#include "logcolumns.h"

const QStringList &cliLogColumns()
{
    static const QStringList names = {
        "time",         "utc_offset",    "elapsed_s",    "com",
        "device",       "telegram",      "outcome",      "count",
        "value",        "answer_hex",    "answer_shown", "first_byte_ms",
        "last_byte_ms", "error_message", "error_detail", "unix_time",
    };
    return names;
}

const QStringList &tapLogColumns()
{
    static const QStringList names = {
        "time",  "utc_offset", "elapsed_s", "device",        "direction",    "burst",
        "count", "hex",        "shown",     "first_byte_ms", "last_byte_ms", "unix_time",
    };
    return names;
}

QString programOfHeader(const QByteArray &header)
{
    if (header == cliLogColumns().join(u',').toUtf8())
        return QStringLiteral("protokoll-cli");
    if (header == tapLogColumns().join(u',').toUtf8())
        return QStringLiteral("protokoll-tap");
    return {};
}
