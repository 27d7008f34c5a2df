#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

// The names of the logs' columns, for the code that writes them and the code that reads them
// back.
namespace LogColumn {
inline constexpr QLatin1String time{"time"};
inline constexpr QLatin1String utcOffset{"utc_offset"};
inline constexpr QLatin1String elapsedS{"elapsed_s"};
inline constexpr QLatin1String com{"com"};
inline constexpr QLatin1String device{"device"};
inline constexpr QLatin1String telegram{"telegram"};
inline constexpr QLatin1String outcome{"outcome"};
inline constexpr QLatin1String count{"count"};
inline constexpr QLatin1String value{"value"};
inline constexpr QLatin1String answerHex{"answer_hex"};
inline constexpr QLatin1String answerShown{"answer_shown"};
inline constexpr QLatin1String firstByteMs{"first_byte_ms"};
inline constexpr QLatin1String lastByteMs{"last_byte_ms"};
inline constexpr QLatin1String errorMessage{"error_message"};
inline constexpr QLatin1String errorDetail{"error_detail"};
inline constexpr QLatin1String unixTime{"unix_time"};
inline constexpr QLatin1String direction{"direction"};
inline constexpr QLatin1String burst{"burst"};
inline constexpr QLatin1String hex{"hex"};
inline constexpr QLatin1String shown{"shown"};
inline constexpr QLatin1String verdict{"verdict"};
inline constexpr QLatin1String roundTripMs{"round_trip_ms"};
} // namespace LogColumn

// "protokoll-cli" or "protokoll-tap" for the header row of its log ("time,utc_offset,…"
// without its line end); empty for a header of none of ours.
QString programOfHeader(const QByteArray &header);

// What a log's column table gives: the names of its columns in order, and a row's fields.
template <typename Column> QStringList columnNames(const QList<Column> &table)
{
    QStringList names;
    for (const Column &column : table)
        names << column.name;
    return names;
}
template <typename Column, typename Row>
QStringList fieldsOf(const QList<Column> &table, const Row &row)
{
    QStringList fields;
    for (const Column &column : table)
        fields << column.text(row);
    return fields;
}
