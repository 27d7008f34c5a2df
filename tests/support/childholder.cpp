/*
 * Forks a child that opens a path, runs the callback on the descriptor and then sleeps with it
 * held, while the parent learns the outcome through a pipe. After a successful fork the
 * constructor waits for one byte, y or n, so holds() is settled once it returns. end() kills and
 * reaps the child, and the destructor calls it too.
 */
#include "childholder.h"

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The mount is the child's alone, and goes with it.
bool bindMountedInANamespaceOfItsOwn(const QByteArray &path, const QByteArray &mountPoint)
{
    // Private propagation comes before the bind: a new namespace starts with copies of the mounts,
    // and through a shared one the bind would spread to the parent's.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(path.constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

ChildHolder::ChildHolder(const QString &path, const std::function<bool(int fd)> &take,
                         std::initializer_list<int> closeFirst, const QString &bindMountAt)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    const QByteArray local = path.toLocal8Bit();
    const QByteArray mountPoint = bindMountAt.toLocal8Bit();
    m_pid = ::fork();
    if (m_pid == 0) {
        for (int fd : closeFirst)
            ::close(fd);
        const bool named =
            mountPoint.isEmpty() || bindMountedInANamespaceOfItsOwn(local, mountPoint);
        const int fd = named ? ::open((mountPoint.isEmpty() ? local : mountPoint).constData(),
                                      O_RDWR | O_NOCTTY)
                             : -1;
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
    // Makes a second end() return early; the pid may belong to another process once it is reaped.
    m_pid = -1;
}
