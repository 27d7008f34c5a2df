#pragma once

#include "records/csvrecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Reads CSV as RFC 4180 has it: quoted fields may hold commas, quotes ("") and line breaks.
// For a test that links the records.
inline QList<QStringList> readCsv(const QString &text)
{
    const auto records = csvRecords(text);
    EXPECT_TRUE(records) << records.error().toStdString();
    QList<QStringList> rows;
    for (const CsvRecord &record : records ? *records : QList<CsvRecord>())
        rows << record.fields;
    return rows;
}
