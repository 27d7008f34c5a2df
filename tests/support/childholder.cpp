#include "childholder.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

ChildHolder::ChildHolder(const QString &path, const std::function<bool(int fd)> &take,
                         std::initializer_list<int> closeFirst)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    const QByteArray local = path.toLocal8Bit();
    m_pid = ::fork();
    if (m_pid == 0) {
        for (int fd : closeFirst)
            ::close(fd);
        const int fd = ::open(local.constData(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && take(fd) ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    m_holds = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
}

ChildHolder::~ChildHolder()
{
    end();
}

void ChildHolder::end()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
