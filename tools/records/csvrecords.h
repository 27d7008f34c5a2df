#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// A record of a CSV text and the line it starts on, counted from 1.
struct CsvRecord
{
    int line = 0;
    QStringList fields;
};

// The records of a CSV text as RFC 4180 has them: fields in double quotes may hold commas,
// doubled quotes and line breaks; records end in CR LF or LF. A blank line is no record and
// costs nothing, however many there are. Fails, naming the line, for a quoted field that never
// ends.
Expected<QList<CsvRecord>, QString> csvRecords(const QString &text);
