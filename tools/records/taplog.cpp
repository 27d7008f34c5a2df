/*
 * Turns each read from a tapped line into one row of text fields for the CSV log, and directions
 * into words and back.
 */
#include "taplog.h"

#include "logcolumns.h"

#include "exchange/resultline.h"

QString directionWord(Direction direction)
{
    return direction == Direction::Request ? QStringLiteral("request") : QStringLiteral("answer");
}

std::optional<Direction> directionNamed(const QString &word)
{
    // Matching against directionWord keeps reading and writing in step; a new direction is read
    // back only once it is listed here.
    for (const Direction direction : {Direction::Request, Direction::Answer}) {
        if (word == directionWord(direction))
            return direction;
    }
    return std::nullopt;
}

const QStringList &TapLog::columns()
{
    return tapLogColumns();
}

Expected<void, Failure> TapLog::append(const TapRow &row)
{
    // The fields go by position, in the order of columns(). The count is this read's bytes, not
    // the burst's.
    return m_file.append({
        logTime(row.time),
        utcOffset(row.time),
        QString::number(row.elapsedS, 'f', 6),
        row.device,
        directionWord(row.direction),
        QString::number(row.burst),
        QString::number(row.bytes.size()),
        hexText(row.bytes),
        visibleText(row.bytes),
        millisecondsText(row.firstByteMs),
        millisecondsText(row.lastByteMs),
        unixTime(row.time),
    });
}
