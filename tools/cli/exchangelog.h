#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

// One exchange as the log keeps it.
struct LogRow
{
    enum class Outcome { Answer, Silence, Problem, OpenFailure };

    QDateTime time;
    QString comName;
    QString device;
    QByteArray telegram;
    Outcome outcome = Outcome::Answer;
    std::optional<int> count;
    QByteArray answer;
    QString shown; // the result line as the window shows it
    std::optional<double> firstByteMs;
    std::optional<double> lastByteMs;
    QString message; // of an open failure
    QString detail;
};

// "answer", "silence", "problem", "open failure".
QString outcomeName(LogRow::Outcome outcome);

// A CSV field: quoted where it holds a comma, a quote or a line break, and kept from starting
// a formula in a spreadsheet ('=', '+', '-', '@', a tab or CR get a leading apostrophe).
QString csvField(const QString &text);

// "2026-12-16T09:41:07.250+01:00": local time with milliseconds and its offset from UTC.
QString logTime(const QDateTime &time);

// The exchanges of a run as rows of CSV in UTF-8, appended to a file, with a header row when
// the file is new. Each row reaches the file before the next exchange starts.
class ExchangeLog
{
public:
    static const QStringList &columns();

    // Opens path for appending; false, with the reason, when it cannot be written.
    bool open(const QString &path, QString *error);
    bool append(const LogRow &row);

private:
    bool writeRecord(const QStringList &fields);

    QFile m_file;
};
