#pragma once

#include <QString>

// Whether a client has the tap's virtual port open, from the kernel's reports of every open and
// last close of the node (inotify): the tap's own descriptor, opened before, is no client. A
// client opens the port for an exchange and closes it after, so an answer that comes while no
// client holds it, or before the client that holds it now has sent its telegram, belongs to an
// exchange that has ended.
class ClientWatch
{
public:
    explicit ClientWatch(const QString &portPath);
    ~ClientWatch();
    ClientWatch(const ClientWatch &) = delete;
    ClientWatch &operator=(const ClientWatch &) = delete;

    // For the tap's poll; -1 where no watch could be set, and then every answer is handed on.
    int fd() const { return m_fd; }
    // Takes the reports that have come; true where a client began to hold the port since.
    bool readEvents();
    bool held() const { return m_fd < 0 || m_opens > 0; }

private:
    int m_fd = -1;
    int m_opens = 0; // opens less closes since the watch began
};
