#include "holderwatch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kEvents =
    IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;

} // namespace

HolderWatch::HolderWatch()
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , m_owner(::getpid())
{}

HolderWatch::~HolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HolderWatch &HolderWatch::instance()
{
    static HolderWatch watch;
    return watch;
}

void HolderWatch::forget()
{
    for (Watched &watched : m_watched)
        watched.free = false;
}

// A child forked without exec inherits the queue: both would read it, and each count the
// other's events as lost. The child gets a queue of its own and looks afresh.
void HolderWatch::startAfreshInAForkedChild()
{
    if (m_owner == ::getpid())
        return;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_owner = ::getpid();
    m_watched.clear();
    m_pathOf.clear();
}

void HolderWatch::readEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                forget();
                continue;
            }
            const auto path = m_pathOf.constFind(event->wd);
            if (path == m_pathOf.constEnd())
                continue;
            Watched &watched = m_watched[*path];
            if (event->mask & IN_OPEN)
                ++watched.opened;
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                --watched.opened;
            // A node that went, moved or changed hands is looked at afresh.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_IGNORED))
                watched.free = false;
            if (event->mask & IN_IGNORED) {
                m_watched.remove(*path);
                m_pathOf.remove(event->wd);
            }
        }
    }
}

qint64 HolderWatch::holderOf(const OpenDevice &device)
{
    startAfreshInAForkedChild();
    if (m_fd < 0)
        return processHolding(device);
    readEvents();
    struct stat node
    {};
    const bool there = ::stat(device.realPath.constData(), &node) == 0;
    auto watched = m_watched.find(device.realPath);
    if (watched != m_watched.end() && there && watched->free && watched->opened <= 0 &&
        watched->inode == node.st_ino && watched->rdev == node.st_rdev)
        return 0;
    if (watched == m_watched.end() && there) {
        const int wd = ::inotify_add_watch(m_fd, device.realPath.constData(), kEvents);
        if (wd >= 0) {
            // A watch on a node already watched under another name counts its events there.
            if (const auto other = m_pathOf.constFind(wd);
                other != m_pathOf.constEnd() && *other != device.realPath)
                m_watched.remove(*other);
            m_pathOf.insert(wd, device.realPath);
            watched = m_watched.insert(device.realPath, Watched{wd});
        }
    }
    // The events so far are older than this look; those that come during it count after it.
    readEvents();
    ++m_looks;
    const qint64 holder = processHolding(device);
    watched = m_watched.find(device.realPath);
    if (watched != m_watched.end()) {
        watched->opened = 0;
        watched->inode = node.st_ino;
        watched->rdev = node.st_rdev;
        watched->free = there && holder == 0;
    }
    return holder;
}

qint64 HolderWatch::holderBesidesUs(const OpenDevice &device, int ownOpens)
{
    startAfreshInAForkedChild();
    if (m_fd >= 0)
        readEvents();
    const auto watched = m_watched.find(device.realPath);
    const bool countable = m_fd >= 0 && watched != m_watched.end() && watched->free;
    if (countable && watched->opened <= ownOpens)
        return 0;
    ++m_looks;
    const qint64 holder = processHolding(device, kEveryOwnDescriptor);
    // Our own descriptors close later and count down: the count starts from them.
    if (countable) {
        watched->opened = ownOpens;
        watched->free = holder == 0;
    }
    return holder;
}
