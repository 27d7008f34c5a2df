/*
 * Carries bytes between a client's virtual port and a device, or only listens on lines, while it
 * cuts what it hears into bursts for the screen and rows for the log. One poll loop does the
 * reading, forwarding and timing; a forwarded read goes into the other end's queue and out, and is
 * recorded after that. Printing and logging run as jobs on the output thread, whose failure comes
 * back to the loop through a mutex. Whatever ends the loop early first leaves its status and text
 * for the caller.
 */
#include "tap.h"

#include "common/printline.h"
#include "exchange/resultline.h"
#include "link/comsettings.h"
#include "process/monotonicclock.h"
#include "process/outputdeadline.h"
#include "process/stopsignals.h"
#include "process/systemerror.h"
#include "servedline/simline.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {} // namespace

// Without a bit rate the byte time is 0 and a request ends when it is read. At 9600 bits a second
// and ten bits a byte, a byte takes about 1.04 ms, so eight bytes handed to an idle line end about
// 8.3 ms after their read.
Tap::Tap(QList<TapEnd> ends, SimLine *virtualLine, int bitRate, qint64 pauseNs, TapLog *log,
         Print printBurst, Print say)
    : m_ends(std::move(ends))
    , m_queued(m_ends.size())
    , m_virtualLine(virtualLine)
    , m_deviceLine(bitRate > 0 ? TComSettings().bitsPerByte() * 1'000'000'000LL / bitRate : 0)
    , m_bursts(pauseNs)
    , m_log(log)
    , m_printBurst(std::move(printBurst))
    , m_say(std::move(say))
{
    // In packet mode the virtual port's master side learns when a client flushes what it
    // has not read yet, as the tool does at every open: what the tap holds for it is older
    // than that and goes too.
    if (m_virtualLine)
        m_clients = std::make_unique<ClientWatch>(m_virtualLine->portPath());
    if (m_virtualLine) {
        int on = 1;
        ::ioctl(m_virtualLine->fd(), TIOCPKT, &on);
    }
}

bool Tap::isVirtual(int index) const
{
    return m_virtualLine && m_ends[index].fd == m_virtualLine->fd();
}

QString Tap::burstLine(const Burst &burst, qint64 startNs)
{
    const ResultLine line =
        ResultLine::answer(burst.bytes, int(burst.bytes.size()))
            .withTiming({.firstByteMs = burst.firstByteMs, .lastByteMs = burst.lastByteMs});
    QString text = QStringLiteral("%1  %2  %3")
                       .arg(double(burst.startNs - startNs) / 1e9, 10, 'f', 3)
                       .arg(directionWord(burst.direction), -7)
                       .arg(line.displayText());
    if (const QString times = line.timingText(); !times.isEmpty())
        text += QStringLiteral("   ") + times;
    return text;
}

ExitStatus Tap::run(const volatile std::sig_atomic_t &stop)
{
    m_startNs = monotonicNs();
    const bool stopped = forward(stop);
    // The burst going on, and everything written down before the last word.
    print(m_bursts.finish());
    m_output.finish();
    // outputFailed() also copies the writer's ending into m_ending, so a failure found only while
    // draining the queue still decides the result. Once the output deadline has passed, a stop is
    // still reported as a stop.
    if ((outputFailed() && !OutputDeadline::passed()) || !stopped)
        return m_ending;
    m_endText = QStringLiteral("stopped by %1").arg(signalName(int(stop)));
    if (const QString note = unwrittenOutputNote(); !note.isEmpty())
        m_endText += QStringLiteral("; ") + note;
    return ExitStatus::Stopped;
}

// Returns true only when the stop flag ended the loop. Before each false, m_ending and m_endText
// have been set, here or in the call that failed, and run() relies on that.
bool Tap::forward(const volatile std::sig_atomic_t &stop)
{
    const sigset_t mask = StopSignals::waitMask();
    while (!stop) {
        QList<pollfd> fds;
        for (int i = 0; i < m_ends.size(); ++i) {
            const int target = m_ends[i].forwardTo;
            short events = 0;
            // An end is read only while the queue it feeds has room, so a slow receiver holds back
            // the sender instead of letting memory grow.
            if (target < 0 || m_queued[target].size() < kMaxQueued)
                events |= POLLIN;
            if (!m_queued[i].isEmpty())
                events |= POLLOUT;
            fds << pollfd{m_ends[i].fd, events, 0};
        }
        if (m_clients && m_clients->fd() >= 0)
            fds << pollfd{m_clients->fd(), POLLIN, 0};
        const qint64 waitNs = timeoutNs(monotonicNs());
        const timespec timeout{time_t(waitNs / 1'000'000'000), long(waitNs % 1'000'000'000)};
        const int ready =
            ::ppoll(fds.data(), nfds_t(fds.size()), waitNs < 0 ? nullptr : &timeout, &mask);
        // An interrupted wait falls through with ready below 0: the descriptors are skipped, the
        // timed work below still runs, and the loop looks at stop again.
        if (ready < 0 && errno != EINTR) {
            m_endText = QStringLiteral("cannot wait for the lines: %1").arg(systemText(errno));
            m_ending = ExitStatus::LineGone;
            return false;
        }
        // Who holds the virtual port is known before its bytes are: a client that opened it and
        // wrote at once is a client with a telegram.
        if (ready > 0 && fds.size() > m_ends.size() && fds.last().revents)
            takeClientEvents();
        // The client watch, if any, was added last, so index i means the same end in fds and in
        // m_ends.
        for (int i = 0; ready > 0 && i < m_ends.size(); ++i) {
            const short revents = fds[i].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && !readEnd(i, monotonicNs()))
                return false;
            if ((revents & POLLOUT) && !writeEnd(i))
                return false;
        }
        const qint64 now = monotonicNs();
        print(m_bursts.due(now));
        if (outputFailed())
            return false;
        if (m_virtualLine && now >= m_nextExclusiveCheckNs) {
            m_nextExclusiveCheckNs = now + kExclusiveCheckNs;
            if (const auto holder = m_virtualLine->clearLeftoverExclusiveMode()) {
                const QString text =
                    QStringLiteral("cleared the exclusive mode left by %1").arg(*holder);
                m_output.post([this, text] { return m_say(text) || true; }, true);
            }
        }
    }
    return true;
}

// Called on the output thread. The text is stored before the job returns false, so it is in place
// by the time failed() turns true for the loop.
void Tap::noteOutputFailure(ExitStatus ending, const QString &text)
{
    const std::lock_guard lock(m_failureMutex);
    m_outputEnding = ending;
    m_outputEndText = text;
}

bool Tap::outputFailed()
{
    if (!m_output.failed())
        return false;
    const std::lock_guard lock(m_failureMutex);
    m_ending = m_outputEnding;
    m_endText = m_outputEndText;
    return true;
}

qint64 Tap::timeoutNs(qint64 now) const
{
    qint64 next = LLONG_MAX;
    if (const auto deadline = m_bursts.deadlineNs())
        next = *deadline;
    if (m_virtualLine)
        next = std::min(next, m_nextExclusiveCheckNs);
    // -1 becomes a wait without a time limit; a time already past becomes 0, so the poll only
    // looks and returns.
    return next == LLONG_MAX ? -1 : std::max<qint64>(next - now, 0);
}

bool Tap::readEnd(int index, qint64 now)
{
    const TapEnd &end = m_ends[index];
    char buffer[4096];
    const ssize_t n = ::read(end.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (isVirtual(index)) {
        // Packet mode: a status byte, then the client's bytes where it is 0.
        if (n <= 0) {
            // Our own port side keeps the pseudo-terminal up; this is no client's doing.
            m_endText =
                QStringLiteral("the virtual port failed: %1").arg(systemText(n < 0 ? errno : EIO));
            m_ending = ExitStatus::LineGone;
            return false;
        }
        if (buffer[0] != TIOCPKT_DATA) {
            if (buffer[0] & TIOCPKT_FLUSHREAD)
                m_queued[index].clear();
            return true;
        }
        // The status byte is not the client's: a read of 9 bytes carries 8. A status byte alone
        // gives an empty array, which heard() ignores.
        return heard(index, QByteArray(buffer + 1, n - 1), now);
    }
    if (n > 0)
        return heard(index, QByteArray(buffer, n), now);
    // An adapter pulled out, a line hung up.
    m_endText = QStringLiteral("%1 went away (%2)")
                    .arg(end.name, n < 0 ? systemText(errno) : QStringLiteral("it hung up"));
    m_ending = ExitStatus::LineGone;
    return false;
}

void Tap::takeClientEvents()
{
    if (m_clients && m_clients->readEvents())
        m_requestSinceOpen = false;
}

bool Tap::answerHasItsClient() const
{
    // Answers pass freely where there is no watch, and before the first request, when no exchange
    // can have ended. After that the port must be held and a request must have come since a client
    // last took it up.
    return !m_clients || !m_anyRequest || (m_clients->held() && m_requestSinceOpen);
}

bool Tap::heard(int index, const QByteArray &bytes, qint64 now)
{
    if (bytes.isEmpty())
        return true;
    const TapEnd &end = m_ends[index];
    qint64 requestEnd = now;
    if (isVirtual(index))
        m_requestSinceOpen = m_anyRequest = true;
    // An answer that comes after its client's exchange has ended is no part of the next one's:
    // it is written down, and handed to nobody.
    if (end.forwardTo >= 0 && isVirtual(end.forwardTo)) {
        // Looked at again here, since a client may have closed or reopened the port after the wait
        // returned.
        takeClientEvents();
        if (!answerHasItsClient()) {
            if (!std::exchange(m_saidLate, true)) {
                const QString text = QStringLiteral(
                    "the device answered after its client's exchange had ended (the line's "
                    "round trip, or the device, leaves the client too little of its wait): "
                    "such answers are logged, and handed to no later exchange");
                m_output.post([this, text] { return m_say(text) || true; }, true);
            }
            return record(end, bytes, now, requestEnd);
        }
    }
    if (end.forwardTo >= 0) {
        // On at once, before anything is written down.
        m_queued[end.forwardTo] += bytes;
        if (!writeEnd(end.forwardTo))
            return false;
        // A request has ended when the device's line has sent its last byte.
        if (end.hears == Direction::Request)
            requestEnd = m_deviceLine.send(now, bytes.size());
    }
    return record(end, bytes, now, requestEnd);
}

// What the line will not take yet stays queued, and forward() asks for POLLOUT until it is gone. A
// true result therefore means no failure, not that everything was sent.
bool Tap::writeEnd(int index)
{
    QByteArray &queued = m_queued[index];
    while (!queued.isEmpty()) {
        const ssize_t n = ::write(m_ends[index].fd, queued.constData(), size_t(queued.size()));
        if (n > 0) {
            queued.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        m_endText = QStringLiteral("cannot write to %1: %2")
                        .arg(m_ends[index].name, systemText(n < 0 ? errno : EIO));
        m_ending = ExitStatus::LineGone;
        return false;
    }
    return true;
}

bool Tap::record(const TapEnd &end, const QByteArray &bytes, qint64 readNs, qint64 requestEndNs)
{
    const BurstCutter::Placed placed = m_bursts.add(end.hears, bytes, readNs, requestEndNs);
    print(placed.ended);
    if (outputFailed())
        return false;
    if (!m_log)
        return true;
    TapRow row;
    row.time = QDateTime::currentDateTime();
    row.elapsedS = double(readNs - m_startNs) / 1e9;
    row.device = end.name;
    row.direction = end.hears;
    row.burst = placed.burst;
    row.bytes = bytes;
    row.firstByteMs = placed.firstByteMs;
    row.lastByteMs = placed.lastByteMs;
    // Every row is kept: a log that cannot keep up holds the line up rather than lose one.
    m_output.post(
        [this, row] {
            // The job works on its own copy of the row, since it runs later on another thread. An
            // abandoned log counts as done, so giving up on it is not reported as a failed output.
            const auto logged = m_log->append(row);
            if (logged || m_log->abandoned())
                return true;
            noteOutputFailure(m_log->readerGone() ? ExitStatus::OutputGone : logged.error().status,
                              logged.error().text());
            return false;
        },
        false);
    return !outputFailed();
}

void Tap::print(const std::optional<Burst> &burst)
{
    if (!burst || !m_printBurst)
        return;
    // Wraps a line as a job that holds its own copy. Past the output deadline an unwritten line
    // counts as done, so it does not turn a stop into a failure.
    const auto printLine = [this](const QString &line) {
        return [this, line] {
            if (m_printBurst(line) || OutputDeadline::passed())
                return true;
            noteOutputFailure(ExitStatus::OutputGone,
                              QStringLiteral("nobody reads the lines any more"));
            return false;
        };
    };
    // The note goes ahead of the next burst, so it stands where the gap is. The count is cleared
    // only once the note is queued: after 3 drops and a note that finds no room, this burst's own
    // line may be dropped too, and the count becomes 4.
    if (m_droppedLines > 0 &&
        m_output.post(printLine(QStringLiteral("(%1 bursts not shown: their lines were not read "
                                               "in time)")
                                    .arg(m_droppedLines)),
                      true))
        m_droppedLines = 0;
    if (!m_output.post(printLine(burstLine(*burst, m_startNs)), true))
        ++m_droppedLines;
}
