#pragma once

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO with a reader that never reads and a queue of one page: whatever is written to it
// beyond 4 KiB waits, as behind a pager nobody pages on. Give its path to a program as its
// output file.
class UnreadPipe
{
public:
    UnreadPipe()
    {
        if (::mkfifo(path().toLocal8Bit().constData(), 0600) != 0)
            return;
        m_reader = ::open(path().toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_reader >= 0)
            ::fcntl(m_reader, F_SETPIPE_SZ, 4096);
    }
    ~UnreadPipe()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }
    UnreadPipe(const UnreadPipe &) = delete;
    UnreadPipe &operator=(const UnreadPipe &) = delete;

    bool ready() const { return m_reader >= 0; }
    // Its reader's end, which does not block, for a test that reads after all.
    int readerFd() const { return m_reader; }
    QString path() const { return m_dir.filePath(QStringLiteral("unread")); }
    // How much waits in it.
    int waiting() const
    {
        int n = 0;
        return ::ioctl(m_reader, FIONREAD, &n) == 0 ? n : -1;
    }

private:
    QTemporaryDir m_dir;
    int m_reader = -1;
};
