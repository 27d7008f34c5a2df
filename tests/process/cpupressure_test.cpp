/*
 * Writes small files in the layout of the kernel's pressure figures and checks that CpuPressure
 * takes the total from the "some" line, and gives nothing when that line or the whole file is
 * absent.
 */
#include "process/cpupressure.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(CpuPressure, IsTheSomeTotalOfTheKernelsFigureAndNoneWhereThereIsNone)
{
    QTemporaryDir scratch;
    const struct
    {
        const char *meaning;
        QByteArray content;
        // Optional, so that a true total of 0 differs from no figure: the quiet machine expects 0,
        // the full line alone expects nullopt and not its 12.
        std::optional<qint64> totalUs;
    } rows[] = {
        {"some, then full",
         "some avg10=1.25 avg60=0.50 avg300=0.10 total=987654\n"
         "full avg10=0.00 avg60=0.00 avg300=0.00 total=12\n",
         987654},
        {"a quiet machine", "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 0},
        {"the full line alone", "full avg10=0.00 avg60=0.00 avg300=0.00 total=12\n", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const QString path = scratch.filePath("cpu");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.content);
        file.close();
        EXPECT_EQ(CpuPressure(QFile::encodeName(path).constData()).someTotalUs(), row.totalUs);
    }
    EXPECT_EQ(CpuPressure(QFile::encodeName(scratch.filePath("none")).constData()).someTotalUs(),
              std::nullopt);
}

} // namespace
