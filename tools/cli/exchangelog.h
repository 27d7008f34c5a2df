#pragma once

#include "outcomes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// One exchange as the log keeps it.
struct LogRow
{
    QDateTime time;
    double elapsedS = 0; // since the run's first press
    QString comName;
    QString device;
    QByteArray telegram;
    Outcome outcome = Outcome::Answer;
    std::optional<int> count;
    QByteArray answer;
    QString value; // firstNumberIn(answer)
    QString shown; // the result line as the window shows it
    std::optional<double> firstByteMs;
    std::optional<double> lastByteMs;
    QString message; // of an open failure
    QString detail;
};

// A CSV field: quoted where it holds a comma, a quote or a line break, and kept from starting
// a formula in a spreadsheet ('=', '+', '-', '@', a tab or CR get a leading apostrophe). A plain
// decimal number ("-3.50") is no formula and stays as it is, so that it reads as a number.
QString csvField(const QString &text);

// "2026-12-16 09:41:07.250": local time with milliseconds, in the form spreadsheets read as a
// date and time.
QString logTime(const QDateTime &time);
// "UTC+01:00": the offset of that local time from UTC, in a column of its own.
QString utcOffset(const QDateTime &time);
// "1797500467.250": seconds since 1970-01-01 UTC, with milliseconds. A number to LibreOffice
// and Gnumeric alike, which agree on no text form of a date and time, and the same for the
// logs of two instruments whatever their time zones.
QString unixTime(const QDateTime &time);

// The first decimal number in an answer with its sign, written plainly ("21.47" for "+021.47",
// "-3.50" for "-003.50"); empty where the answer holds none. The protocol does not say what an
// answer holds: this is a convenience beside the raw bytes.
QString firstNumberIn(const QByteArray &answer);

// The exchanges of a run as rows of CSV in UTF-8, appended to a file, with a header row when
// the file is new. Each row reaches the file before the next exchange starts, whole or not at
// all: a row the disk cannot take is cut away again, so the file always ends after a whole row.
class ExchangeLog
{
public:
    ExchangeLog() = default;
    ~ExchangeLog();
    ExchangeLog(const ExchangeLog &) = delete;
    ExchangeLog &operator=(const ExchangeLog &) = delete;

    static const QStringList &columns();

    // Opens path for appending; false, with the reason, when it cannot be written. A symbolic
    // link is never followed, and a file of another user's is never appended to: a link or a
    // file planted where root logs would otherwise take rows anywhere. Nor is a log whose
    // header names other columns. "-" is standard output.
    bool open(const QString &path, QString *error);
    // The header row, when the file was new; false, with the system's reason, when it could
    // not be written.
    bool writeHeaderIfNew(QString *error);
    // False, with the system's reason, when the row could not be written.
    bool append(const LogRow &row, QString *error);
    QString path() const { return m_path; }
    // The last write failed because nobody reads standard output any more (`--log - | head`).
    bool readerGone() const { return m_readerGone; }

private:
    bool writeRecord(const QStringList &fields, QString *error);
    bool hasOurHeader() const;

    int m_fd = -1;
    QString m_path;
    bool m_isNew = false;
    bool m_readerGone = false;
};
