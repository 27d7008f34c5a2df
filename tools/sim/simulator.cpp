#include "simulator.h"

#include "servedline/simline.h"

#include "link/comsettings.h"
#include "process/monotonicclock.h"
#include "process/stopsignals.h"

#include <QTime>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr qint64 kNsPerMs = 1000000;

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

timespec asTimespec(qint64 ns)
{
    return {time_t(ns / 1000000000), long(ns % 1000000000)};
}

} // namespace

Simulator::Simulator(SimLine &line, ReplyTable table, const SimFaults &faults, int lineRate,
                     Log log)
    : m_line(line)
    , m_table(std::move(table))
    , m_faults(faults)
    , m_log(std::move(log))
    , m_lineRate(std::max(0, lineRate))
{}

int Simulator::defaultLineRate()
{
    return TComSettings().bitsPerSecond();
}

qint64 Simulator::lineTimeNs(qint64 bytes) const
{
    // Whole nanoseconds from the start of a run of bytes, so that no rounding adds up.
    return m_lineRate > 0 ? bytes * m_bitsPerByte * 1000000000LL / m_lineRate : 0;
}

void Simulator::say(const QString &what)
{
    m_log(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + what);
}

int Simulator::run(const volatile std::sig_atomic_t &stop)
{
    const sigset_t mask = StopSignals::waitMask();
    m_nextChatterNs = monotonicNs();
    // The kernel lets the sleep of an ordinary process run up to 50 us past its time, to
    // gather wake-ups; a device that keeps the line's time wakes when its byte is due.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (!m_runQueue.totalNs()) {
        say(QStringLiteral("cannot read how long the machine keeps it waiting for a processor "
                           "(%1): on a busy machine, its answers may be late by that wait "
                           "without a word")
                .arg(QLatin1String(RunQueueWait::kPath)));
    }
    while (!stop) {
        pollfd pfd{m_line.fd(), POLLIN, 0};
        // A hung-up line reports so at once; while it is down, the device only looks again now
        // and then.
        const qint64 timeoutNs =
            m_lineDown ? kLineDownPollMs * kNsPerMs : pollTimeoutNs(monotonicNs());
        const timespec timeout = asTimespec(timeoutNs);
        const std::optional<qint64> waitedBefore = m_runQueue.totalNs();
        const qint64 pollStart = monotonicNs();
        const int ready = ::ppoll(m_lineDown ? nullptr : &pfd, m_lineDown ? 0 : 1,
                                  timeoutNs < 0 ? nullptr : &timeout, &mask);
        const std::optional<qint64> waitedAfter = m_runQueue.totalNs();
        if (m_lineDown && ready == 0) {
            pollfd probe{m_line.fd(), POLLIN, 0};
            ::poll(&probe, 1, 0);
            m_lineDown = (probe.revents & (POLLHUP | POLLERR)) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            say(QStringLiteral("poll failed, stopping"));
            return 1;
        }
        const qint64 now = monotonicNs();
        const qint64 heardAt = heardAtNs(now, pollStart, waitedBefore, waitedAfter);
        if (ready > 0 && !readLine(pfd.revents, heardAt))
            return 1;
        hearDue(now);
        healLine(now);
        if (m_faults.chatter && now >= m_nextChatterNs) {
            schedule({now, "*", false, false});
            m_nextChatterNs = now + m_faults.chatterEveryMs * kNsPerMs;
        }
        if (m_hungUp || !sendDue(now))
            return 0;
    }
    say(QStringLiteral("stopped"));
    return 0;
}

qint64 Simulator::heardAtNs(qint64 wokenNs, qint64 pollStartNs, std::optional<qint64> waitedBefore,
                            std::optional<qint64> waitedAfter)
{
    // Woken by the bytes, the device may have waited its turn for a processor on a busy
    // machine: they had come by then, and a device on a real line would have heard them.
    const qint64 heldUpNs =
        waitedBefore && waitedAfter
            ? std::clamp<qint64>(*waitedAfter - *waitedBefore, 0, wokenNs - pollStartNs)
            : 0;
    return wokenNs - heldUpNs;
}

bool Simulator::readLine(short revents, qint64 heardAt)
{
    ssize_t n = 0;
    if (revents & POLLIN) {
        char buffer[512];
        n = ::read(m_line.fd(), buffer, sizeof buffer);
        if (n > 0) {
            m_lineDown = false;
            // The bytes reached the line when they woke the device, and it takes them one
            // after the other.
            const qint64 start = std::max(heardAt, m_inboundFreeNs);
            for (ssize_t i = 0; i < n; ++i)
                m_inbound.append({start + lineTimeNs(i + 1), buffer[i]});
            m_inboundFreeNs = start + lineTimeNs(n);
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

void Simulator::replay(Recording recording)
{
    m_matcher.emplace(recording.requests(), RequestMatcher::pauseFor(m_lineRate, m_bitsPerByte));
    m_recording = std::move(recording);
}

void Simulator::hearDue(qint64 now)
{
    if (m_matcher) {
        while (!m_inbound.isEmpty() && m_inbound.first().dueNs <= now) {
            const Inbound arrived = m_inbound.takeFirst();
            for (const QByteArray &request : m_matcher->feed(arrived.byte, arrived.dueNs))
                onRecordedRequest(request, arrived.dueNs);
            if (!m_matcher->dropped().isEmpty())
                say(QStringLiteral("<- %1   (never recorded, no answer)")
                        .arg(escape(m_matcher->dropped())));
        }
        for (const QByteArray &request : m_matcher->due(now))
            onRecordedRequest(request, now);
        if (!m_matcher->dropped().isEmpty())
            say(QStringLiteral("<- %1   (never recorded, no answer)")
                    .arg(escape(m_matcher->dropped())));
        return;
    }
    while (!m_inbound.isEmpty() && m_inbound.first().dueNs <= now) {
        const Inbound arrived = m_inbound.takeFirst();
        const QList<QByteArray> telegrams =
            m_framer.feed(QByteArray(1, arrived.byte), arrived.dueNs / kNsPerMs);
        if (!m_framer.dropped().isEmpty())
            say(QStringLiteral("dropped '%1' after a pause of %2 ms or more (a telegram typed by "
                               "hand needs a longer --resync-pause)")
                    .arg(escape(m_framer.dropped()))
                    .arg(m_framer.resyncPauseMs()));
        for (const QByteArray &telegram : telegrams)
            onTelegram(telegram, arrived.dueNs);
    }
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

void Simulator::onTelegram(const QByteArray &telegram, qint64 heard)
{
    say(QStringLiteral("<- %1").arg(escape(telegram)));
    if (m_faults.silent) {
        say(QStringLiteral("   (silent, no answer)"));
        return;
    }
    const auto reply = m_table.answerTo(telegram);
    if (!reply) {
        say(m_table.source().isEmpty()
                ? QStringLiteral("   (unknown telegram, no answer)")
                : QStringLiteral("   (not in %1, no answer)").arg(m_table.source()));
        return;
    }
    if (m_faults.hangupAfter >= 0 && m_answers >= m_faults.hangupAfter) {
        say(QStringLiteral("hanging up instead of answering"));
        m_hungUp = true;
        return;
    }
    // The device's own answer time, by its table, and the fault's delay on top.
    const qint64 due = heard + (m_table.delayMsOf(telegram) + m_faults.delayMs) * kNsPerMs;
    if (m_faults.split && reply->size() > 1) {
        const qsizetype half = reply->size() / 2;
        schedule({due, reply->left(half), false});
        schedule({due + m_faults.splitGapMs * kNsPerMs, reply->mid(half), true});
    } else {
        schedule({due, *reply, true});
    }
}

void Simulator::onRecordedRequest(const QByteArray &request, qint64 heard)
{
    say(QStringLiteral("<- %1").arg(escape(request)));
    const std::optional<RecordedAnswer> answer = m_recording->nextAnswerTo(request);
    if (m_faults.silent || !answer || answer->pieces.isEmpty()) {
        say(m_faults.silent ? QStringLiteral("   (silent, no answer)")
                            : QStringLiteral("   (silent, as recorded)"));
        return;
    }
    // A recorded time is when the last byte of its piece had arrived: a piece read whole is
    // handed over whole at that time, another starts its own line time before. None goes
    // before the one ahead of it.
    const qint64 delayNs = m_faults.delayMs * kNsPerMs;
    qint64 start = heard;
    for (qsizetype i = 0; i < answer->pieces.size(); ++i) {
        const RecordedPiece &piece = answer->pieces[i];
        const qint64 dueNs = heard + qint64(piece.atMs * double(kNsPerMs)) -
                             (piece.readWhole ? 0 : lineTimeNs(piece.bytes.size()));
        start = std::max(start, dueNs);
        schedule(
            {start + delayNs, piece.bytes, i + 1 == answer->pieces.size(), true, piece.readWhole});
    }
}

void Simulator::schedule(const Pending &piece)
{
    const auto later =
        std::upper_bound(m_pending.begin(), m_pending.end(), piece.dueNs,
                         [](qint64 due, const Pending &other) { return due < other.dueNs; });
    m_pending.insert(later, piece);
}

// Sends what is due: the piece on the line byte by byte at the line's rate, the next one once
// the line is free. False once the device has hung up on purpose.
bool Simulator::sendDue(qint64 now)
{
    while (!m_pending.isEmpty() && m_pending.first().dueNs <= now) {
        Pending &piece = m_pending.first();
        if (piece.whole) {
            // All at once, when the line can have carried all of it.
            const qint64 at = nextSendNs();
            if (now < at)
                return true;
            m_sentPiece = send(piece.bytes);
            m_lateNs = std::max(m_lateNs, now - at);
            m_outboundFreeNs = at;
            const Pending whole = m_pending.takeFirst();
            if (!sentPiece(whole.lastPiece, whole.logged))
                return false;
            continue;
        }
        if (m_sendingSinceNs < 0) {
            m_sendingSinceNs = std::max(piece.dueNs, m_outboundFreeNs);
            m_sentOfPiece = 0;
        }
        // Byte k has left the line k + 1 byte times after the piece's start.
        qsizetype done = piece.bytes.size();
        if (m_lineRate > 0) {
            const qint64 elapsed = now - m_sendingSinceNs;
            done = std::min<qsizetype>(
                piece.bytes.size(),
                elapsed < 0 ? 0 : elapsed * m_lineRate / (m_bitsPerByte * 1000000000LL));
        }
        if (done > m_sentOfPiece) {
            m_sentPiece += send(piece.bytes.mid(m_sentOfPiece, done - m_sentOfPiece));
            // The first of these bytes was due once the one before it had left the line.
            const qint64 dueNs =
                m_lineRate > 0 ? m_sendingSinceNs + lineTimeNs(m_sentOfPiece) : piece.dueNs;
            m_lateNs = std::max(m_lateNs, now - dueNs - (m_lineRate > 0 ? lineTimeNs(1) : 0));
            m_sentOfPiece = done;
        }
        if (m_sentOfPiece < piece.bytes.size())
            return true;
        m_outboundFreeNs = m_sendingSinceNs + lineTimeNs(piece.bytes.size());
        m_sendingSinceNs = -1;
        const Pending sent = m_pending.takeFirst();
        if (!sentPiece(sent.lastPiece, sent.logged))
            return false;
    }
    return true;
}

// Logs the piece the line took; false once the device has hung up on purpose after it.
bool Simulator::sentPiece(bool lastPiece, bool logged)
{
    if (logged) {
        // A device that answered later than it was asked to says so, so that a late answer is
        // told apart from a late listener.
        const QString late =
            m_lateNs > kLateNoteNs
                ? QStringLiteral(" (sent %1 ms late)").arg(double(m_lateNs) / 1e6, 0, 'f', 1)
                : QString();
        say(QStringLiteral("-> %1%2%3")
                .arg(escape(m_sentPiece), lastPiece ? QString() : QStringLiteral(" ..."), late));
    }
    m_lateNs = 0;
    m_sentPiece.clear();
    if (!lastPiece)
        return true;
    ++m_answers;
    if (m_faults.hangupAfter >= 0 && m_answers >= m_faults.hangupAfter) {
        say(QStringLiteral("hanging up after %1 answers").arg(m_answers));
        return false;
    }
    return true;
}

qint64 Simulator::nextSendNs() const
{
    const Pending &piece = m_pending.first();
    if (piece.whole)
        return std::max(piece.dueNs, m_outboundFreeNs + lineTimeNs(piece.bytes.size()));
    return m_sendingSinceNs < 0 ? std::max(piece.dueNs, m_outboundFreeNs)
                                : m_sendingSinceNs + lineTimeNs(m_sentOfPiece + 1);
}

bool Simulator::exchangeUnderway() const
{
    return !m_inbound.isEmpty() || !m_pending.isEmpty();
}

void Simulator::healLine(qint64 now)
{
    // The look at /proc takes milliseconds on a busy machine: it waits while a telegram comes
    // in or its answer goes out, or the first exchange of every client would pay it.
    if (!m_line.isVirtual() || now < m_nextExclusiveCheckNs || exchangeUnderway())
        return;
    m_nextExclusiveCheckNs = now + kExclusiveCheckMs * kNsPerMs;
    if (const std::optional<QString> holder = m_line.clearLeftoverExclusiveMode())
        say(QStringLiteral("cleared the exclusive mode left by %1").arg(*holder));
}

qint64 Simulator::pollTimeoutNs(qint64 now) const
{
    qint64 next = LLONG_MAX;
    if (m_line.isVirtual() && !exchangeUnderway())
        next = m_nextExclusiveCheckNs;
    if (!m_inbound.isEmpty())
        next = std::min(next, m_inbound.first().dueNs);
    if (!m_pending.isEmpty())
        next = std::min(next, nextSendNs());
    if (m_faults.chatter)
        next = std::min(next, m_nextChatterNs);
    if (const auto pause = m_matcher ? m_matcher->deadlineNs() : std::nullopt)
        next = std::min(next, *pause);
    if (next == LLONG_MAX)
        return -1;
    return std::max<qint64>(next - now, 0);
}
