/*
 * Carries a stop signal from the handler to the event loop through a flag and a non-blocking pipe,
 * both static because a handler gets no object. The pipe exists before the handler is installed,
 * and the default handlers return before it closes, so the handler has a descriptor to write to
 * for as long as it is installed.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t s_received = 0;
int s_pipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    // The interrupted code may be about to read errno, which the write can change.
    const int savedErrno = errno;
    if (!s_received)
        s_received = signal;
    const char byte = char(signal);
    // A full pipe fails the write instead of blocking; the bytes already there wake the notifier.
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action
    {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (s_pipe[0] >= 0 || ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot watch for stop signals");
    s_received = 0;
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);
    setHandler(onStopSignal);
}

StopSignals::~StopSignals()
{
    setHandler(SIG_DFL);
    m_notifier.reset();
    for (int &fd : s_pipe) {
        ::close(fd);
        fd = -1;
    }
}

int StopSignals::received()
{
    return s_received;
}

void StopSignals::readPipe()
{
    char bytes[16];
    // Empties the pipe, so SIGINT and then SIGTERM before one read give a single stopRequested
    // carrying SIGINT.
    while (::read(s_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (s_received)
        Q_EMIT stopRequested(s_received);
}
