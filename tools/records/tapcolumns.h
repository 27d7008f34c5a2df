#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Who sent a burst of bytes on a line the tap watches.
enum class Direction {
    Request, // the host (the maker's software, a control system) to the device
    Answer,  // the device to the host
};

// The words the tap's log and its lines on the screen use for a direction.
QString directionWord(Direction direction);
std::optional<Direction> directionNamed(const QString &word);

// One read from a line as the tap's log keeps it: every read is a row of its own, so that
// nothing of how an adapter hands bytes over is lost, with the burst it belongs to.
struct TapRow
{
    QDateTime time;
    double elapsedS = 0; // since the tap started
    QString device;      // the port the bytes were read from
    Direction direction = Direction::Request;
    int burst = 0;
    QByteArray bytes;
    // For an answer: when the first byte of its burst and the last byte of this read came,
    // in milliseconds after the end of the request before it. Empty for a request, and for
    // an answer that no request came before.
    std::optional<double> firstByteMs;
    std::optional<double> lastByteMs;
};

// protokoll-tap's log as one table, a row a column: its name and the log's text of it.
struct TapLogColumn
{
    QLatin1String name;
    QString (*text)(const TapRow &row);
};
const QList<TapLogColumn> &tapLogColumnTable();
// Their names, in order.
const QStringList &tapLogColumns();
