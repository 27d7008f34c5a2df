/*
 * Checks that linksIn() may keep a folder's listing between looks and still report each change at
 * the next one. The test repeats one pattern: let the folder settle, look so that the listing can
 * be kept, change the folder, look again. It takes a few seconds because the settling is real
 * time.
 */
#include "guard/folderlinks.h"

#include "support/qtprinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

// The target is stored as text and need not exist, so no real ttyUSB0 is required. Fails if
// something already stands at path.
bool makeLink(const QString &target, const QString &path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) ==
           0;
}

// Long enough for a folder's listing to be kept: its last change lies more than a second back.
void letTheFolderSettle()
{
    ::usleep(1100 * 1000);
}

} // namespace

TEST(FolderLinks, EveryChangeOfAFolderIsSeenAtTheNextLookEvenOnceItsListingIsKept)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath("by-id");
    const QByteArray local = QFile::encodeName(folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(makeLink("../../ttyUSB0", folder + "/usb-first"));
    ASSERT_TRUE(makeLink("/proc/self/fd/0", folder + "/stdin"));
    QFile plain(folder + "/not-a-link");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const QList<FolderLink> first{{"usb-first", "../../ttyUSB0"}};
    EXPECT_EQ(linksIn(local), first) << "links into /proc and plain files are no device names";
    letTheFolderSettle();
    EXPECT_EQ(linksIn(local), first);
    EXPECT_EQ(linksIn(local), first) << "as kept";

    ASSERT_TRUE(makeLink("../../ttyUSB1", folder + "/usb-second"));
    QList<FolderLink> both = linksIn(local);
    // Sorted by name because a folder lists its entries in no promised order.
    std::sort(both.begin(), both.end(),
              [](const FolderLink &a, const FolderLink &b) { return a.name < b.name; });
    EXPECT_EQ(both,
              QList<FolderLink>({{"usb-first", "../../ttyUSB0"}, {"usb-second", "../../ttyUSB1"}}))
        << "a link made after the listing was kept";

    letTheFolderSettle();
    // This look comes after the settling, so the changes below meet a kept listing.
    ASSERT_EQ(linksIn(local).size(), 2);
    ASSERT_TRUE(QFile::remove(folder + "/usb-first"));
    ASSERT_TRUE(makeLink("../../ttyACM0", folder + "/usb-first"));
    ASSERT_TRUE(QFile::remove(folder + "/usb-second"));
    // The name is the same as before; only the target tells the new link from the old one.
    EXPECT_EQ(linksIn(local), QList<FolderLink>({{"usb-first", "../../ttyACM0"}}))
        << "a link pointed elsewhere and one removed";

    letTheFolderSettle();
    ASSERT_EQ(linksIn(local).size(), 1);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(linksIn(local).isEmpty()) << "the folder is gone";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The new folder has the old path, but none of the old links may come back with it.
    EXPECT_TRUE(linksIn(local).isEmpty()) << "made again, empty";
}
