/*
 * Writes one row through TapLog into a fresh CSV file, reads it back through csvRecords and finds
 * each value by its header name, so a right value in the wrong column still fails.
 */
#include "records/taplog.h"

#include "records/csvrecords.h"
#include "support/qtprinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(TapLog, ARowReadsBackWithEachTimeInItsOwnColumn)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath("tap.csv");
    {
        // The inner block destroys the log before the file is opened for reading, so the check
        // sees what a finished log leaves behind.
        TapLog log;
        ASSERT_TRUE(log.open(path));
        ASSERT_TRUE(log.writeHeaderIfNew());
        TapRow row;
        row.time = QDateTime::currentDateTime();
        row.device = "/dev/ttyUSB0";
        row.direction = Direction::Answer;
        row.burst = 2;
        row.bytes = "42\r";
        row.firstByteMs = 1.25;
        row.lastByteMs = 3.5;
        ASSERT_TRUE(log.append(row));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto records = csvRecords(QString::fromUtf8(file.readAll()));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2);
    const QStringList &header = records->at(0).fields;
    const QStringList &fields = records->at(1).fields;
    const auto field = [&](const char *name) { return fields[header.indexOf(name)]; };
    EXPECT_EQ(field("direction"), QString("answer"));
    EXPECT_EQ(field("burst"), QString("2"));
    // The characters 4 and 2 are 0x34 and 0x32, and the carriage return is 0x0D.
    EXPECT_EQ(field("hex"), QString("34 32 0D"));
    EXPECT_EQ(field("count"), QString("3"));
    EXPECT_EQ(field("first_byte_ms"), QString("1.25"));
    EXPECT_EQ(field("last_byte_ms"), QString("3.50"));
}

} // namespace
