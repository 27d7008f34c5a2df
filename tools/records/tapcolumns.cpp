/*
 * Renders one tap read as the texts of a log row. A single table pairs each column's name with the
 * function that writes its value, and the header names are drawn from that table, so the two
 * cannot drift apart.
 */
#include "tapcolumns.h"

#include "logcolumns.h"
#include "logfields.h"

#include "exchange/resultline.h"

QString directionWord(Direction direction)
{
    return direction == Direction::Request ? QStringLiteral("request") : QStringLiteral("answer");
}

// Compares against directionWord itself, so writing and reading share one spelling; the match is
// exact, and "Request" with a capital gives nothing.
std::optional<Direction> directionNamed(const QString &word)
{
    for (const Direction direction : {Direction::Request, Direction::Answer}) {
        if (word == directionWord(direction))
            return direction;
    }
    return std::nullopt;
}

const QList<TapLogColumn> &tapLogColumnTable()
{
    namespace C = LogColumn;
    // The order here is the order of the names tapLogColumns gives.
    static const QList<TapLogColumn> columns = {
        {C::time, [](const TapRow &r) { return logTime(r.time); }},
        {C::utcOffset, [](const TapRow &r) { return utcOffset(r.time); }},
        {C::elapsedS, [](const TapRow &r) { return QString::number(r.elapsedS, 'f', 6); }},
        {C::device, [](const TapRow &r) { return r.device; }},
        {C::direction, [](const TapRow &r) { return directionWord(r.direction); }},
        {C::burst, [](const TapRow &r) { return QString::number(r.burst); }},
        {C::count, [](const TapRow &r) { return QString::number(r.bytes.size()); }},
        {C::hex, [](const TapRow &r) { return hexText(r.bytes); }},
        {C::shown, [](const TapRow &r) { return visibleText(r.bytes); }},
        {C::firstByteMs, [](const TapRow &r) { return millisecondsText(r.firstByteMs); }},
        {C::lastByteMs, [](const TapRow &r) { return millisecondsText(r.lastByteMs); }},
        {C::unixTime, [](const TapRow &r) { return unixTime(r.time); }},
    };
    return columns;
}

const QStringList &tapLogColumns()
{
    static const QStringList names = columnNames(tapLogColumnTable());
    return names;
}
