/*
 * Opens a pseudo-terminal in raw mode and moves bytes over its master side as a device would. The
 * constructor makes both descriptors, and the other methods use them until hangUp closes them.
 * Because the master does not block, send tries again when the queue is full and receive polls
 * before it reads. openRawLine uses no PseudoTerminal object: it opens a port side by its path, as
 * a client does.
 */
#include "pseudoterminal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&m_master, &m_port, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_port, F_SETFD, FD_CLOEXEC);
    m_portPath = QString::fromLocal8Bit(name);
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
}

void PseudoTerminal::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("write to pseudo-terminal failed");
        if (n > 0)
            done += n;
    }
    ::tcdrain(m_master);
}

bool PseudoTerminal::sendAndSettle(const QByteArray &bytes, int waitMs)
{
    // Bytes already queued count too: with 3 waiting and 4 sent, the queue must reach 7.
    int before = 0;
    ::ioctl(m_port, FIONREAD, &before);
    send(bytes);
    for (int waited = 0; waited <= waitMs * 10; ++waited) {
        int queued = 0;
        if (::ioctl(m_port, FIONREAD, &queued) == 0 && queued >= before + bytes.size())
            return true;
        ::usleep(100);
    }
    return false;
}

QByteArray PseudoTerminal::receive(int waitMs, int quietMs)
{
    QByteArray got;
    pollfd pfd{m_master, POLLIN, 0};
    int timeout = waitMs;
    while (::poll(&pfd, 1, timeout) > 0 && (pfd.revents & POLLIN)) {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
        // The first byte may take waitMs; after that a gap of quietMs ends the reading.
        timeout = quietMs;
    }
    return got;
}

void PseudoTerminal::hangUp()
{
    if (m_port >= 0)
        ::close(m_port);
    if (m_master >= 0)
        ::close(m_master);
    // With both at -1 a second call closes nothing, which matters because the destructor calls
    // hangUp again.
    m_port = m_master = -1;
}

int openRawLine(const QString &path)
{
    // O_NOCTTY keeps the line from becoming the controlling terminal of the test process.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    if (fd < 0 || ::tcgetattr(fd, &raw) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
