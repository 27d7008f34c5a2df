/*
 * Writes one-line statistics files and checks that RunQueueWait returns the second field, 4042 out
 * of "8123456 4042 17", and nothing when the field or the file is absent; then it reads the
 * figures of the running thread.
 */
#include "process/runqueuewait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RunQueueWait, IsTheSecondFieldOfTheSchedulersStatisticsAndNoneWhereThereAreNone)
{
    QTemporaryDir scratch;
    const struct
    {
        const char *meaning;
        QByteArray content;
        std::optional<qint64> waitedNs;
    } rows[] = {
        {"time on the processor, time waiting for it, time slices", "8123456 4042 17\n", 4042},
        {"nothing waited", "8123456 0 3\n", 0},
        {"a line without the wait", "8123456\n", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const QString path = scratch.filePath("schedstat");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.content);
        file.close();
        EXPECT_EQ(RunQueueWait(QFile::encodeName(path).constData()).totalNs(), row.waitedNs);
    }
    EXPECT_EQ(RunQueueWait(QFile::encodeName(scratch.filePath("none")).constData()).totalNs(),
              std::nullopt);
    // This thread's own, as the kernel keeps them: it has run, so it may have waited.
    const auto own = RunQueueWait().totalNs();
    // Stops the test here if there is no figure, because the next line dereferences it. The value
    // itself cannot be foretold, so only its sign is checked.
    ASSERT_TRUE(own);
    EXPECT_GE(*own, 0);
}

} // namespace
