/*
 * Counts opens and closes of the port's node from an inotify descriptor that never blocks, so a
 * caller can drain the waiting reports whenever its poll wakes. A failed setup leaves the
 * descriptor at -1, and reading then reports nothing.
 */
#include "clientwatch.h"

#include <QFile>

#include <algorithm>

#include <sys/inotify.h>
#include <unistd.h>

ClientWatch::ClientWatch(const QString &portPath)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(portPath).constData(),
                                         IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

ClientWatch::~ClientWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ClientWatch::readEvents()
{
    bool began = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
        if (n <= 0)
            return began;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN) {
                // An open counts as a beginning only from zero, and stays noted even if a close
                // follows in the same drain.
                began = began || m_opens == 0;
                ++m_opens;
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                m_opens = std::max(0, m_opens - 1);
        }
    }
}
