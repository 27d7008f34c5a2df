/*
 * Binds a Unix socket at a path and listens on it for as long as the object lives; a test asks
 * bound() whether that worked.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A listening socket bound at a path, for the rules that a socket is never a file of ours.
class ListeningSocket
{
public:
    explicit ListeningSocket(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        // One byte less than the array holds is copied into zeroed memory, so the path always ends
        // in a null.
        std::strncpy(address.sun_path, bytes.constData(), sizeof address.sun_path - 1);
        m_bound = m_fd >= 0 &&
                  ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                  ::listen(m_fd, 1) == 0;
    }
    // Closing the descriptor leaves the socket's file at the path.
    ~ListeningSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ListeningSocket(const ListeningSocket &) = delete;
    ListeningSocket &operator=(const ListeningSocket &) = delete;

    bool bound() const { return m_bound; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_bound = false;
};
