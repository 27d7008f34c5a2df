// The network line's data path: what goes to the server and what comes from it, through the
// telnet framing where the line speaks it, and how a broken connection is said. The set-up is
// networksetup.cpp's.

#include "networkport.h"
#include "networkwords.h"

#include "link/ecomport.h"
#include "process/stopsignals.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

NetworkPort::NetworkPort(NetAddress address, QObject *parent)
    : QObject(parent)
    , m_address(std::move(address))
{}

NetworkPort::~NetworkPort()
{
    ClosePort();
}

std::optional<double> NetworkPort::roundTripMs() const
{
    if (!Connected())
        return std::nullopt;
    // The server's own figure where it answered the mark; while the answer is outstanding,
    // at least as long as it has been (an exchange waits on until it comes, or the
    // connection's time runs out).
    if (m_markRoundTripMs)
        return std::max(*m_markRoundTripMs, networkRoundTripMs());
    if (m_markSent.isValid())
        return std::max(std::min(double(m_markSent.nsecsElapsed()) / 1e6, double(kMarkWaitMostMs)),
                        networkRoundTripMs());
    return networkRoundTripMs();
}

double NetworkPort::networkRoundTripMs() const
{
    // The handshake is one round trip; the kernel's smoothed one, from the acknowledgements
    // since, may be lower. A lost packet makes either longer, never shorter: the lower counts.
    double ms = m_connectRoundTripMs;
#ifndef _WIN32
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &length) ==
            0 &&
        info.tcpi_rtt > 0)
        ms = std::min(ms, double(info.tcpi_rtt) / 1000);
#endif
    return ms;
}

ReplyTiming NetworkPort::replyTiming() const
{
    ReplyTiming timing = m_replyClock.timing();
    // What was measured: the server's mark where it answered, the network's otherwise.
    const std::optional<double> far =
        !Connected()
            ? std::nullopt
            : std::optional(m_markRoundTripMs ? std::max(*m_markRoundTripMs, networkRoundTripMs())
                                              : networkRoundTripMs());
    if (!far || !timing.firstByteMs)
        return timing;
    timing.roundTripMs = *far;
    timing.firstByteMs = std::max(0.0, *timing.firstByteMs - *far);
    timing.lastByteMs = std::max(0.0, *timing.lastByteMs - *far);
    return timing;
}

bool NetworkPort::Connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void NetworkPort::dropArrived()
{
    // The latest words before the exchange: an empty drop keeps those before it.
    if (!m_arrived.isEmpty())
        m_dropped = m_arrived.left(kWordsKept);
    m_arrived.clear();
}

bool NetworkPort::waitUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline)
{
    while (!done()) {
        if (!Connected())
            return false;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        // A stop ends the set-up, which may take the connection's time; an exchange's own
        // waits are short, and it runs to its end.
        if (m_settingUp && StopSignals::received())
            failStep("WaitCommEvent", EComPort::GeneralFailure, stoppedText());
            // What we wait for may sit in the server's Nagle queue until our acknowledgement comes:
            // acknowledge at once rather than after the kernel's delay of some 40 ms. The kernel
            // forgets this after a while, so it is said again at every wait.
#ifndef _WIN32
        const int quick = 1;
        ::setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &quick,
                     sizeof quick);
#endif
        // Short waits, so that a stop is seen within one.
        m_socket->waitForReadyRead(
            int(std::min<qint64>(left < 0 ? kStopLookMs : left, kStopLookMs)));
    }
    return true;
}

void NetworkPort::pullWhatHasCome(QTcpSocket &socket)
{
    // What the kernel holds now, without waiting for more.
    if (socket.bytesAvailable() == 0)
        socket.waitForReadyRead(0);
    pull();
}

void NetworkPort::pull()
{
    if (!m_socket || !m_socket->isOpen())
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    // A telnet server's first words are its negotiation, IAC and a verb: on socket:// that is
    // a port of the wrong kind, whose bytes are no answer of the device's.
    if (!isTelnet() && !m_serverSpoke && bytes.size() >= 2 && bytes[0] == Telnet::IAC &&
        quint8(bytes[1]) >= quint8(Telnet::WILL) && quint8(bytes[1]) <= quint8(Telnet::DONT))
        m_speaksTelnet = true;
    if (!m_serverSpoke)
        m_spokeTelnet = bytes[0] == Telnet::IAC;
    m_serverSpoke = true;
    if (!isTelnet())
        return m_speaksTelnet ? void() : take(bytes);
    for (const TelnetEvent &event : m_decoder.feed(bytes)) {
        switch (event.kind) {
        case TelnetEvent::Kind::Data:
            take(event.payload);
            break;
        case TelnetEvent::Kind::Command:
            answerOption(event.verb, event.option);
            break;
        case TelnetEvent::Kind::Subnegotiation:
            if (event.option == Telnet::kComPortOption)
                takeReply(event.payload);
            break;
        }
    }
}

void NetworkPort::take(const QByteArray &data)
{
    // What arrives before the server confirms a purge was on its way before it.
    if (m_purging || data.isEmpty())
        return;
    const qsizetype room = kMostWaiting - m_arrived.size();
    if (data.size() > room)
        noteOnce(Note::Bound,
                 QStringLiteral("%1 sent more than %2 bytes in one exchange; those past them "
                                "were dropped")
                     .arg(m_address.url())
                     .arg(kMostWaiting));
    if (room <= 0)
        return;
    m_arrived += data.left(room);
    m_replyClock.noteArrival();
    Q_EMIT arrived();
}

void NetworkPort::answerOption(char verb, quint8 option)
{
    using namespace Telnet;
    // The answer to the mark sent behind a telegram, WILL or WONT alike: the server had the
    // telegram by then. It is answered by nothing (RFC 860).
    if (option == kTimingMark && (verb == WILL || verb == WONT)) {
        if (m_markSent.isValid()) {
            m_markRoundTripMs = double(m_markSent.nsecsElapsed()) / 1e6;
            m_markSent.invalidate();
        }
        return;
    }
    if (const QByteArray answer = m_options.answer(verb, option); !answer.isEmpty())
        writeNow(answer);
}

void NetworkPort::takeReply(const QByteArray &payload)
{
    using namespace ComPortControl;
    if (payload.isEmpty())
        return;
    const quint8 command = quint8(payload[0]);
    if (command == kServerReply + PurgeData) {
        m_purging = false;
        return;
    }
    if (command == kServerReply + FlowControlSuspend ||
        command == kServerReply + FlowControlResume) {
        m_flowHeld = command == kServerReply + FlowControlSuspend;
        return;
    }
    m_lineConfirmations.take(payload);
}

void NetworkPort::writeNow(const QByteArray &bytes)
{
    // A server that hung up gets nothing more; what it said is read before.
    if (!m_socket || !m_socket->isOpen())
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

void NetworkPort::failStep(const char *operation, int code, const QString &what)
{
    if (!Connected())
        connectionBroke(operation);
    const QString detail = QStringLiteral("%1: %2").arg(where(), what);
    m_unreadAtFailure = m_arrived;
    ClosePort();
    throw EComPort::stepFailed(operation, code, detail);
}

void NetworkPort::connectionBroke(const char *operation)
{
    const QString why = m_socket ? m_socket->errorString() : QStringLiteral("not connected");
    // What the server said before it hung up, even where it came before the exchange.
    const QString said = serverWords(m_arrived.isEmpty() ? m_dropped : m_arrived);
    // Words that turn a client away, however late they came: the line is another's.
    if (said.contains(QLatin1String("in use"), Qt::CaseInsensitive) ||
        said.startsWith(QLatin1String("Device open failure"), Qt::CaseInsensitive)) {
        m_refusedAfterOpen = true;
        m_unreadAtFailure.clear();
        ClosePort();
        throw EComPort::openFailed(EComPort::AccessDenied,
                                   QStringLiteral("%1: %2").arg(where(), said));
    }
    m_unreadAtFailure = m_arrived;
    ClosePort();
    throw EComPort::stepFailed(
        operation, EComPort::GeneralFailure,
        QStringLiteral("%1: the connection broke: %2%3")
            .arg(where(), why, said.isEmpty() ? QString() : QStringLiteral(" (") + said + u')'));
}

QTcpSocket &NetworkPort::openSocket(const char *operation)
{
    m_unreadAtFailure.clear();
    if (!m_socket)
        throw EComPort(QStringLiteral("%1: the com port is not open").arg(QLatin1String(operation)),
                       EComPort::GeneralFailure);
    if (!Connected())
        connectionBroke(operation);
    return *m_socket;
}

void NetworkPort::DiscardInput()
{
    openSocket("PurgeComm");
    pull();
    dropArrived();
    if (!isTelnet())
        return;
    writeNow(Telnet::subnegotiation(Telnet::kComPortOption,
                                    QByteArray() + char(ComPortControl::PurgeData) +
                                        char(ComPortControl::kPurgeServerReceiveBuffer)));
    // A server that never confirms a purge is no broken line: it purges or not, and what it
    // forwards from then on is taken as it comes.
    if (m_purgeUnconfirmed)
        return;
    m_purging = true;
    const qint64 purgeWaitMs = kPurgeWaitMs + qint64(std::ceil(roundTripMs().value_or(0)));
    if (waitUntil([this] { return !m_purging; }, QDeadlineTimer(purgeWaitMs)))
        return;
    if (!Connected())
        connectionBroke("PurgeComm");
    m_purging = false;
    m_purgeUnconfirmed = true;
    noteOnce(Note::Purge, QStringLiteral("%1 did not confirm the purge of its buffer within %2 "
                                         "ms; the exchanges go on without waiting for it")
                              .arg(m_address.url())
                              .arg(purgeWaitMs));
}

void NetworkPort::WriteText(const QByteArray &text)
{
    QTcpSocket &socket = openSocket("WriteFile");
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline(m_settings.writeTimeLimitMs(text.size()));
    // A server whose line cannot take more says so (FLOWCONTROL-SUSPEND) and is given the
    // write's time to take it again.
    pullWhatHasCome(socket);
    if (m_flowHeld && !waitUntil([this] { return !m_flowHeld; }, deadline)) {
        if (!Connected())
            connectionBroke("WriteFile");
        failStep("WriteFile", EComPort::GeneralFailure,
                 QStringLiteral("the server held the line's flow (FLOWCONTROL-SUSPEND) past "
                                "the write's time limit of %1 ms; the telegram was not sent")
                     .arg(m_settings.writeTimeLimitMs(text.size())));
    }
    writeNow(isTelnet() ? Telnet::escaped(text) : text);
    // Behind the telegram, a mark the server answers once it has taken what came before it.
    if (isTelnet() && !m_marksUnanswered) {
        writeNow(Telnet::command(Telnet::DO, Telnet::kTimingMark));
        m_markSent.start();
        m_markRoundTripMs.reset();
    }
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired()) {
        socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (!Connected())
            connectionBroke("WriteFile");
    }
    // The server puts the telegram on its line as it comes, so its last bit leaves no sooner
    // than its line time after the write began.
    m_replyClock.start(clock.nsecsElapsed(), m_settings.lineTimeNs(text.size()));
}

int NetworkPort::WaitingCount()
{
    QTcpSocket &socket = openSocket("ClearCommError");
    pullWhatHasCome(socket);
    if (m_speaksTelnet)
        failStep(
            "ClearCommError", EComPort::GeneralFailure,
            QStringLiteral("this port speaks telnet: use rfc2217://%1:%2")
                .arg(m_address.host.contains(u':') ? u'[' + m_address.host + u']' : m_address.host)
                .arg(m_address.port));
    if (!Connected())
        connectionBroke("ClearCommError");
    m_replyClock.noteCount(m_settings.lineTimeNs(1));
    return int(std::min<qsizetype>(m_arrived.size(), INT_MAX));
}

QByteArray NetworkPort::ReadWaiting(int count)
{
    openSocket("ReadFile");
    if (count <= 0)
        return {};
    const QByteArray data = m_arrived.left(count);
    m_arrived.remove(0, data.size());
    return data;
}

void NetworkPort::ClosePort()
{
    if (!m_socket)
        return;
    // A server that let a whole exchange pass without answering its mark answers none.
    if (m_markSent.isValid() && !m_markRoundTripMs)
        m_marksUnanswered = true;
    m_markSent.invalidate();
    noteWhatTheServerLeftUndone();
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket.reset();
    m_replyClock.stop();
}

void NetworkPort::noteWhatTheServerLeftUndone()
{
    // By now, a whole exchange after the set-up, a server with modem lines has confirmed them.
    if (!isTelnet() || !m_lineConfirmations.asked() || !m_socket ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    pull();
    if (m_decoder.inSubnegotiation()) {
        noteOnce(Note::Stalled,
                 QStringLiteral("%1 stopped in the middle of a subnegotiation: what it sent "
                                "after its start was taken as part of it, not as the device's "
                                "answer")
                     .arg(m_address.url()));
    } else if (!m_lineConfirmations.modemLinesConfirmed()) {
        noteOnce(Note::ModemLines,
                 QStringLiteral("%1 did not confirm DTR and RTS off (a port without modem "
                                "lines, such as a pseudo-terminal, cannot); the exchanges go on "
                                "without their confirmation")
                     .arg(m_address.url()));
    }
}

void NetworkPort::send(const QByteArray &data)
{
    QTcpSocket &socket = openSocket("WriteFile");
    writeNow(isTelnet() ? Telnet::escaped(data) : data);
    if (socket.state() != QAbstractSocket::ConnectedState)
        connectionBroke("WriteFile");
}

QByteArray NetworkPort::takeArrived()
{
    return std::exchange(m_arrived, {});
}

void NetworkPort::noteOnce(Note note, const QString &text)
{
    if (m_said.contains(note) || !m_note)
        return;
    m_said.insert(note);
    m_note(text);
}
