#pragma once

#include "common/failure.h"
#include "logfields.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Rows of CSV in UTF-8, appended to a file, with a header row when the file is new. Each row
// reaches the file when it is appended, whole or not at all: a row the disk cannot take is cut
// away again, so the file always ends after a whole row.
class CsvLog
{
public:
    explicit CsvLog(QStringList columns);
    ~CsvLog();
    CsvLog(const CsvLog &) = delete;
    CsvLog &operator=(const CsvLog &) = delete;

    const QStringList &columns() const { return m_columns; }

    // Opens path for appending. A symbolic link is never followed, and a file of another
    // user's is never appended to: a link or a file planted where root logs would otherwise
    // take rows anywhere. Nor is a log whose header names other columns. "-" is standard
    // output. Where it cannot be written: "cannot write the log PATH: why", a usage error, as
    // nothing has been opened yet.
    Expected<void, Failure> open(const QString &path);
    // The header row, when the file was new. The row below, when it could not be written:
    // "cannot write the log PATH: the system's reason", a log failure.
    Expected<void, Failure> writeHeaderIfNew();
    // One row, a field for each column.
    Expected<void, Failure> append(const QStringList &fields);
    QString path() const { return m_path; }
    // The last write failed because nobody reads standard output any more (`--log - | head`).
    bool readerGone() const { return m_readerGone; }
    // The last row was given up: a stop came and nobody read standard output.
    bool abandoned() const { return m_abandoned; }

private:
    Expected<void, Failure> writeRecord(const QStringList &fields);
    Expected<void, QString> openFile(const QString &path);
    bool hasOurHeader() const;
    QByteArray firstLine() const;

    QStringList m_columns;
    int m_fd = -1;
    QString m_path;
    bool m_isNew = false;
    bool m_readerGone = false;
    bool m_abandoned = false;
};
