#include "folderlinks.h"

#include "process/folderentries.h"

#include <QHash>

#include <climits>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder as it was when it was listed, and its links then.
struct Listing
{
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    QList<FolderLink> links;
    QList<FolderNode> nodes;
};

bool operator==(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const Listing &listing, const struct stat &now)
{
    return listing.device == now.st_dev && listing.inode == now.st_ino &&
           listing.modified == now.st_mtim && listing.changed == now.st_ctim;
}

qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A file system stamps changes with a clock that moves in steps of a few milliseconds, so a
// folder changed in the step of its listing may change again under the same stamp. A listing
// is kept only when the folder's last change lies well before it.
bool settledBefore(const struct stat &folder, const timespec &listedAt)
{
    constexpr qint64 kSettledNs = 1000000000;
    const qint64 listed = nanoseconds(listedAt);
    return nanoseconds(folder.st_mtim) + kSettledNs <= listed &&
           nanoseconds(folder.st_ctim) + kSettledNs <= listed;
}

struct FolderContent
{
    QList<FolderLink> links;
    QList<FolderNode> nodes;
};

FolderContent readFolder(const QByteArray &folder)
{
    FolderContent content;
    QList<FolderLink> &links = content.links;
    for (const FolderEntry &entry : folderEntries(folder)) {
        const QByteArray path = folder + '/' + entry.name;
        if (entry.isFolder)
            continue;
        if (!entry.isLink) {
            struct stat st
            {};
            if (::lstat(path.constData(), &st) == 0 && S_ISCHR(st.st_mode))
                content.nodes.append({entry.name, st.st_rdev, st.st_dev, st.st_ino});
            continue;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n <= 0 || QByteArrayView(target, n).startsWith("/proc/"))
            continue;
        links.append({entry.name, QByteArray(target, n)});
    }
    return content;
}

std::mutex listingsMutex;
QHash<QByteArray, Listing> listings;

} // namespace

namespace {

FolderContent contentOf(const QByteArray &folder)
{
    struct stat before
    {};
    if (::stat(folder.constData(), &before) != 0 || !S_ISDIR(before.st_mode))
        return {};
    {
        const std::lock_guard lock(listingsMutex);
        const auto known = listings.constFind(folder);
        if (known != listings.cend() && unchanged(*known, before))
            return {known->links, known->nodes};
    }
    // Stamped before it is read: a change while it is read leaves a stamp that differs.
    timespec listedAt{};
    ::clock_gettime(CLOCK_REALTIME, &listedAt);
    FolderContent content = readFolder(folder);
    const std::lock_guard lock(listingsMutex);
    if (settledBefore(before, listedAt))
        listings.insert(folder, {before.st_dev, before.st_ino, before.st_mtim, before.st_ctim,
                                 content.links, content.nodes});
    else
        listings.remove(folder);
    return content;
}

} // namespace

QList<FolderLink> linksIn(const QByteArray &folder)
{
    return contentOf(folder).links;
}

QList<FolderNode> nodesIn(const QByteArray &folder)
{
    return contentOf(folder).nodes;
}
