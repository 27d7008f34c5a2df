#pragma once

#include "lineholders.h"

#include <QByteArray>
#include <QHash>

#include <sys/types.h>

// Who has a line open, as processHolding finds it, without looking at every process on every
// press of a program that lives for many. The kernel reports every open of a device node and
// every last close of an open file description through inotify, so once a look has found the
// line free, the line is still free as long as nothing opened it since: opens and closes are
// counted from that look on, and the next check looks again only when the count went up.
// It looks again as well whenever the watch cannot vouch for the count: the queue overflowed,
// the node went or was replaced, or no watch could be set (a node this user may not read).
class HolderWatch
{
public:
    HolderWatch();
    ~HolderWatch();
    HolderWatch(const HolderWatch &) = delete;
    HolderWatch &operator=(const HolderWatch &) = delete;

    // The one of this process, for the guard.
    static HolderWatch &instance();

    // A process that holds device open, as processHolding(device) says; 0 when none shows.
    qint64 holderOf(const OpenDevice &device);
    // After this process opened the line ownOpens times since the last check: another holder
    // besides us, from the count alone where nothing else opened the node meanwhile.
    qint64 holderBesidesUs(const OpenDevice &device, int ownOpens);
    // Looks at every process on the next check of every line.
    void forget();
    // How many checks looked at every process, for the benchmark and the tests.
    int looks() const { return m_looks; }

private:
    struct Watched
    {
        int wd = -1;
        ino_t inode = 0;
        dev_t rdev = 0;
        int opened = 0;    // opens less closes since the last look
        bool free = false; // what the last look found
    };
    void readEvents();
    void startAfreshInAForkedChild();

    int m_fd = -1;
    pid_t m_owner = 0;                    // the process whose queue m_fd is
    QHash<QByteArray, Watched> m_watched; // by the node's real path
    QHash<int, QByteArray> m_pathOf;      // by watch
    int m_looks = 0;
};
