#include "simulator.h"

#include "simline.h"

#include <QTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Writes what the line's queue takes now and never waits: what does not fit is lost, as on a
// real line with nobody listening. Returns how much was written, or -1 when the line failed.
qsizetype writeWhatFits(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            return -1;
        } else {
            break;
        }
    }
    return done;
}

// The signals that stop the device are blocked except while it waits, so none can land
// between the look at the stop flag and the wait.
sigset_t waitMask()
{
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signal : Simulator::kStopSignals)
        ::sigdelset(&mask, signal);
    return mask;
}

timespec asTimespec(int ms)
{
    return {ms / 1000, long(ms % 1000) * 1000000L};
}

} // namespace

Simulator::Simulator(SimLine &line, ReplyTable table, const SimFaults &faults, Log log)
    : m_line(line)
    , m_table(std::move(table))
    , m_faults(faults)
    , m_log(std::move(log))
{}

void Simulator::say(const QString &what)
{
    m_log(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + what);
}

int Simulator::run(const volatile std::sig_atomic_t &stop)
{
    const sigset_t mask = waitMask();
    m_nextChatterMs = nowMs();
    while (!stop) {
        pollfd pfd{m_line.fd(), POLLIN, 0};
        // A hung-up line reports so at once; while it is down, the device only looks again now
        // and then.
        const int timeoutMs = m_lineDown ? kLineDownPollMs : pollTimeout(nowMs());
        const timespec timeout = asTimespec(timeoutMs);
        const int ready = ::ppoll(m_lineDown ? nullptr : &pfd, m_lineDown ? 0 : 1,
                                  timeoutMs < 0 ? nullptr : &timeout, &mask);
        if (m_lineDown && ready == 0) {
            pollfd probe{m_line.fd(), POLLIN, 0};
            ::poll(&probe, 1, 0);
            m_lineDown = (probe.revents & (POLLHUP | POLLERR)) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            say(QStringLiteral("poll failed, stopping"));
            return 1;
        }
        const qint64 now = nowMs();
        if (ready > 0 && !readLine(pfd.revents, now))
            return 1;
        healLine(now);
        if (m_faults.chatter && now >= m_nextChatterMs) {
            send("*");
            m_nextChatterMs = now + m_faults.chatterEveryMs;
        }
        if (m_hungUp || !sendDue(now))
            return 0;
    }
    say(QStringLiteral("stopped"));
    return 0;
}

bool Simulator::readLine(short revents, qint64 now)
{
    ssize_t n = 0;
    if (revents & POLLIN) {
        char buffer[512];
        n = ::read(m_line.fd(), buffer, sizeof buffer);
        if (n > 0) {
            m_lineDown = false;
            const QList<QByteArray> telegrams = m_framer.feed(QByteArray(buffer, n), now);
            if (!m_framer.dropped().isEmpty())
                say(QStringLiteral("dropped '%1' after a pause").arg(escape(m_framer.dropped())));
            for (const QByteArray &telegram : telegrams)
                onTelegram(telegram, now);
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
    }
    if (!(revents & (POLLHUP | POLLERR | POLLNVAL)) && n != 0 && !(n < 0 && errno == EIO))
        return true;
    // The far end hung up: a cable pulled, a port closed. A real port is done with; our own
    // virtual port comes back when the tool opens it again.
    if (!m_line.isVirtual()) {
        say(QStringLiteral("the line hung up, stopping"));
        return false;
    }
    if (!m_lineDown)
        say(QStringLiteral("the line hung up; waiting for it to come back"));
    m_lineDown = true;
    return true;
}

QByteArray Simulator::send(const QByteArray &bytes)
{
    const qsizetype written = writeWhatFits(m_line.fd(), bytes);
    if (written < 0) {
        say(QStringLiteral("cannot write to the line"));
        return {};
    }
    if (written < bytes.size()) {
        m_droppedBytes += bytes.size() - written;
        if (!m_dropping)
            say(QStringLiteral("the line's queue is full: nobody reads it; dropping what does "
                               "not fit"));
        m_dropping = true;
    } else if (m_dropping) {
        say(QStringLiteral("the line takes bytes again; %1 were dropped").arg(m_droppedBytes));
        m_dropping = false;
        m_droppedBytes = 0;
    }
    return bytes.left(written);
}

void Simulator::onTelegram(const QByteArray &telegram, qint64 now)
{
    say(QStringLiteral("<- %1").arg(escape(telegram)));
    if (m_faults.silent) {
        say(QStringLiteral("   (silent, no answer)"));
        return;
    }
    const auto reply = m_table.replyTo(telegram);
    if (!reply) {
        say(QStringLiteral("   (unknown telegram, no answer)"));
        return;
    }
    if (m_faults.hangupAfter >= 0 && m_answers >= m_faults.hangupAfter) {
        say(QStringLiteral("hanging up instead of answering"));
        m_hungUp = true;
        return;
    }
    const qint64 due = now + m_faults.delayMs;
    if (m_faults.split && reply->size() > 1) {
        const qsizetype half = reply->size() / 2;
        schedule({due, reply->left(half), false});
        schedule({due + m_faults.splitGapMs, reply->mid(half), true});
    } else {
        schedule({due, *reply, true});
    }
}

void Simulator::schedule(const Pending &piece)
{
    const auto later =
        std::upper_bound(m_pending.begin(), m_pending.end(), piece.dueMs,
                         [](qint64 due, const Pending &other) { return due < other.dueMs; });
    m_pending.insert(later, piece);
}

// Sends what is due; false once the device has hung up on purpose.
bool Simulator::sendDue(qint64 now)
{
    while (!m_pending.isEmpty() && m_pending.first().dueMs <= now) {
        const Pending piece = m_pending.takeFirst();
        const QByteArray sent = send(piece.bytes);
        say(QStringLiteral("-> %1%2").arg(escape(sent),
                                          piece.lastPiece ? QString() : QStringLiteral(" ...")));
        if (!piece.lastPiece)
            continue;
        ++m_answers;
        if (m_faults.hangupAfter >= 0 && m_answers >= m_faults.hangupAfter) {
            say(QStringLiteral("hanging up after %1 answers").arg(m_answers));
            return false;
        }
    }
    return true;
}

void Simulator::healLine(qint64 now)
{
    if (!m_line.isVirtual() || now < m_nextExclusiveCheckMs)
        return;
    m_nextExclusiveCheckMs = now + kExclusiveCheckMs;
    if (m_line.clearLeftoverExclusiveMode())
        say(QStringLiteral("cleared the exclusive mode left by a program that has ended"));
}

int Simulator::pollTimeout(qint64 now) const
{
    qint64 next = LLONG_MAX;
    if (m_line.isVirtual())
        next = m_nextExclusiveCheckMs;
    if (!m_pending.isEmpty())
        next = m_pending.first().dueMs;
    if (m_faults.chatter)
        next = std::min(next, m_nextChatterMs);
    if (next == LLONG_MAX)
        return -1;
    return int(std::clamp<qint64>(next - now, 0, INT_MAX));
}
