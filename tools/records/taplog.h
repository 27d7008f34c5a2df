#pragma once

#include "csvlog.h"
#include "tapcolumns.h"

#include <QString>
#include <QStringList>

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
