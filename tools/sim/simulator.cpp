#include "simulator.h"

#include "simline.h"

#include <QTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            done += n;
    }
    return true;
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
    m_nextChatterMs = nowMs();
    while (!stop) {
        pollfd pfd{m_line.fd(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, pollTimeout(nowMs()));
        if (ready < 0 && errno != EINTR) {
            say(QStringLiteral("poll failed, stopping"));
            return 1;
        }
        const qint64 now = nowMs();
        if (ready > 0 && (pfd.revents & POLLIN)) {
            char buffer[512];
            const ssize_t n = ::read(m_line.fd(), buffer, sizeof buffer);
            if (n > 0) {
                const QList<QByteArray> telegrams = m_framer.feed(QByteArray(buffer, n), now);
                if (!m_framer.dropped().isEmpty())
                    say(QStringLiteral("dropped '%1' after a pause")
                            .arg(escape(m_framer.dropped())));
                for (const QByteArray &telegram : telegrams)
                    onTelegram(telegram, now);
            }
        } else if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR))) {
            say(QStringLiteral("the line went away, stopping"));
            return 1;
        }
        if (m_faults.chatter && now >= m_nextChatterMs) {
            writeAll(m_line.fd(), "*");
            m_nextChatterMs = now + m_faults.chatterEveryMs;
        }
        if (m_hungUp || !sendDue(now))
            return 0;
    }
    say(QStringLiteral("stopped"));
    return 0;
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
        writeAll(m_line.fd(), piece.bytes);
        say(QStringLiteral("-> %1%2").arg(escape(piece.bytes),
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

int Simulator::pollTimeout(qint64 now) const
{
    qint64 next = LLONG_MAX;
    if (!m_pending.isEmpty())
        next = m_pending.first().dueMs;
    if (m_faults.chatter)
        next = std::min(next, m_nextChatterMs);
    if (next == LLONG_MAX)
        return -1;
    return int(std::clamp<qint64>(next - now, 0, INT_MAX));
}
