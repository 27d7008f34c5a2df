#pragma once

#include <QString>

#include <functional>
#include <initializer_list>
#include <sys/types.h>

// Another program that holds a line: a child that opens path, does what take says with the
// descriptor (an ioctl, an flock), and waits until it is killed. It first closes the
// descriptors it was handed that a real holder would not have (the far end's). With bindMountAt,
// it opens path by another name: through a bind mount at bindMountAt (a file that is there) in a
// mount namespace of its own, which only root may make.
class ChildHolder
{
public:
    ChildHolder(const QString &path, const std::function<bool(int fd)> &take,
                std::initializer_list<int> closeFirst = {}, const QString &bindMountAt = {});
    ~ChildHolder();
    ChildHolder(const ChildHolder &) = delete;
    ChildHolder &operator=(const ChildHolder &) = delete;

    pid_t pid() const { return m_pid; }
    // Whether the open and the take both worked.
    bool holds() const { return m_holds; }
    // Kills it and waits for its end.
    void end();

private:
    pid_t m_pid = -1;
    bool m_holds = false;
};
