#include "stopsignals.h"

#include "outputdeadline.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t s_received = 0;
int s_pipe[2] = {-1, -1};
thread_local bool t_waitsForStops = false;

void onStopSignal(int signal)
{
    const int savedErrno = errno;
    if (!s_received) {
        s_received = signal;
        OutputDeadline::startFromSignalHandler();
    }
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

void StopSignals::blockOutsideWaits()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : kStopSignals)
        sigaddset(&stopSignals, signal);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    t_waitsForStops = true;
}

bool StopSignals::waitsInThisThread()
{
    return t_waitsForStops;
}

sigset_t StopSignals::waitMask()
{
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signal : kStopSignals)
        ::sigdelset(&mask, signal);
    return mask;
}

void StopSignals::install()
{
    if (s_pipe[0] >= 0)
        return;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot watch for stop signals");
    OutputDeadline::install();
    struct sigaction action
    {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    sigset_t caught;
    sigemptyset(&caught);
    for (int signal : kStopSignals) {
        struct sigaction inherited
        {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
        sigaddset(&caught, signal);
    }
    // A mask is inherited through exec as dispositions are, but blocked is not ignored: a
    // parent that blocked SIGTERM around its fork would otherwise leave us unstoppable, and a
    // stop that waits for a full pipe would wait for ever.
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

int StopSignals::received()
{
    // A program that lets the stop signals in only while it waits in ppoll may ask between
    // two waits, in a long step (a connection, a server's set-up, on any of its threads): a
    // signal that came meanwhile waits blocked, and is let in now, so that the step sees it.
    if (!s_received) {
        sigset_t pending;
        sigset_t mask;
        ::sigpending(&pending);
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (int signal : kStopSignals) {
            if (::sigismember(&pending, signal) == 1 && ::sigismember(&mask, signal) == 1) {
                const sigset_t open = waitMask();
                sigset_t blocked;
                ::pthread_sigmask(SIG_SETMASK, &open, &blocked);
                ::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
                break;
            }
        }
    }
    return s_received;
}

const volatile std::sig_atomic_t &StopSignals::receivedFlag()
{
    return s_received;
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    install();
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);
}

StopSignals::~StopSignals() = default;

void StopSignals::readPipe()
{
    char bytes[16];
    while (::read(s_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (s_received)
        Q_EMIT stopRequested(s_received);
}
