#pragma once

#include "csvlog.h"
#include "exchangecolumns.h"

#include <QString>
#include <QStringList>

// The exchanges of a run as rows of CSV, appended to a file, each before the next exchange
// starts, whole or not at all.
class ExchangeLog
{
public:
    static const QStringList &columns();

    // See CsvLog: never through a link, never into another user's file, nor into a log whose
    // header names other columns. "-" is standard output.
    Expected<void, Failure> open(const QString &path) { return m_file.open(path); }
    Expected<void, Failure> writeHeaderIfNew() { return m_file.writeHeaderIfNew(); }
    Expected<void, Failure> append(const LogRow &row);
    QString path() const { return m_file.path(); }
    bool readerGone() const { return m_file.readerGone(); }

private:
    CsvLog m_file{columns()};
};
