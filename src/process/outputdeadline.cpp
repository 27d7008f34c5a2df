#include "outputdeadline.h"

#include "stopsignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kDeadlineSignal = SIGALRM;
// After the deadline, how often a write that still waits is interrupted again: a signal that
// came just before the write began would otherwise be missed.
constexpr long kRepeatNs = 20'000'000;
constexpr int kWriterSlots = 8;

volatile std::sig_atomic_t s_passed = 0;
timer_t s_timer{};
bool s_timerMade = false;
std::atomic<qint64> s_abandoned{0};
// The threads now inside a write, by their kernel id, for the timer's signal to reach.
std::atomic<pid_t> s_writers[kWriterSlots];

static_assert(std::atomic<pid_t>::is_always_lock_free);

void arm(long firstNs)
{
    if (!s_timerMade)
        return;
    itimerspec when{};
    when.it_value = {time_t(firstNs / 1'000'000'000), firstNs % 1'000'000'000};
    when.it_interval = {0, kRepeatNs};
    ::timer_settime(s_timer, 0, &when, nullptr);
}

void onDeadline(int, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    // Only our timer ends the grace: another program's SIGALRM, or one the program sent
    // itself, says nothing about a stop, and our own hand-ons below come after it.
    if (info->si_code == SI_TIMER && StopSignals::received())
        s_passed = 1;
    if (info->si_code == SI_TIMER) {
        // The timer's signal lands on any thread: it is handed on to every one that writes.
        bool anyWriter = false;
        const pid_t self = ::gettid();
        for (auto &slot : s_writers) {
            const pid_t writer = slot.load();
            if (writer == 0)
                continue;
            anyWriter = true;
            if (writer != self)
                ::tgkill(::getpid(), writer, kDeadlineSignal);
        }
        if (!anyWriter) {
            const itimerspec off{};
            ::timer_settime(s_timer, 0, &off, nullptr);
        }
    }
    errno = savedErrno;
}

// Marks the calling thread as one that writes, while it does.
class WriterSlot
{
public:
    WriterSlot()
    {
        const pid_t self = ::gettid();
        for (auto &slot : s_writers) {
            pid_t empty = 0;
            if (slot.compare_exchange_strong(empty, self)) {
                m_slot = &slot;
                return;
            }
        }
    }
    ~WriterSlot()
    {
        if (m_slot)
            m_slot->store(0);
    }
    // Whether the timer's signal reaches this writer.
    bool held() const { return m_slot != nullptr; }
    WriterSlot(const WriterSlot &) = delete;
    WriterSlot &operator=(const WriterSlot &) = delete;

private:
    std::atomic<pid_t> *m_slot = nullptr;
};

// While a thread writes, the deadline's signal gets through to it, whatever mask the program
// inherited from its parent or a thread was started with; and a thread that waits for the stop
// signals in ppoll, and has them blocked elsewhere, lets them through too, so that a write
// that waits does not hold back the stop.
class SignalsLetThrough
{
public:
    explicit SignalsLetThrough(bool stopsToo)
    {
        sigset_t through;
        sigemptyset(&through);
        sigaddset(&through, kDeadlineSignal);
        if (stopsToo) {
            for (int signal : kStopSignals)
                sigaddset(&through, signal);
        }
        ::pthread_sigmask(SIG_UNBLOCK, &through, &m_before);
    }
    ~SignalsLetThrough() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    SignalsLetThrough(const SignalsLetThrough &) = delete;
    SignalsLetThrough &operator=(const SignalsLetThrough &) = delete;

private:
    sigset_t m_before;
};

// For a writer the timer cannot reach (more threads write at once than there are slots): it
// waits for room a short while at a time, looking at the deadline in between, and then writes
// no more than a pipe takes at once without waiting.
constexpr int kUnheldPollMs = 20;
bool waitForRoomUnheld(int fd)
{
    for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, kUnheldPollMs);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // the write says what is wrong
        if (OutputDeadline::passed())
            return false;
    }
}

bool takesMoreNow(int fd)
{
    pollfd pfd{fd, POLLOUT, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLOUT);
}

} // namespace

void OutputDeadline::install()
{
    if (s_timerMade)
        return;
    // The program may have been started with the signal blocked or ignored: both are
    // inherited through exec, and either would keep a write waiting past the deadline.
    sigset_t deadline;
    sigemptyset(&deadline);
    sigaddset(&deadline, kDeadlineSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &deadline, nullptr);
    struct sigaction action
    {};
    action.sa_sigaction = onDeadline;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the signal is there to end a write that waits.
    action.sa_flags = SA_SIGINFO;
    ::sigaction(kDeadlineSignal, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kDeadlineSignal;
    s_timerMade = ::timer_create(CLOCK_MONOTONIC, &event, &s_timer) == 0;
}

void OutputDeadline::startFromSignalHandler()
{
    arm(long(kGraceMs) * 1'000'000);
}

bool OutputDeadline::passed()
{
    return s_passed != 0;
}

qint64 OutputDeadline::abandonedBytes()
{
    return s_abandoned.load();
}

OutputWrite writeOutput(int fd, const char *data, qsizetype size)
{
    const WriterSlot slot;
    const SignalsLetThrough letThrough(StopSignals::waitsInThisThread());
    OutputWrite result;
    while (result.written < size) {
        if (OutputDeadline::passed()) {
            if (!takesMoreNow(fd)) {
                result.abandoned = true;
                s_abandoned += size - result.written;
                return result;
            }
            // Should the write still wait for room, the timer interrupts it again.
            arm(kRepeatNs);
        }
        qsizetype piece = size - result.written;
        if (!slot.held()) {
            if (!waitForRoomUnheld(fd))
                continue; // the deadline passed: given up above unless room came
            piece = std::min<qsizetype>(piece, PIPE_BUF);
        }
        const ssize_t n = ::write(fd, data + result.written, size_t(piece));
        if (n > 0) {
            result.written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            result.error = n < 0 ? errno : ENOSPC;
            return result;
        }
    }
    return result;
}
