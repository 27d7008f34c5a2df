#pragma once

#include "csvlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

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

// The tap's log: the columns of protokoll-cli's log where they mean the same, and the
// direction and burst of each read.
class TapLog
{
public:
    static const QStringList &columns();

    // See CsvLog: never through a link, never into another user's file, nor into a log whose
    // header names other columns. "-" is standard output.
    Expected<void, Failure> open(const QString &path) { return m_file.open(path); }
    Expected<void, Failure> writeHeaderIfNew() { return m_file.writeHeaderIfNew(); }
    Expected<void, Failure> append(const TapRow &row);
    QString path() const { return m_file.path(); }
    bool readerGone() const { return m_file.readerGone(); }
    bool abandoned() const { return m_file.abandoned(); }

private:
    CsvLog m_file{columns()};
};
