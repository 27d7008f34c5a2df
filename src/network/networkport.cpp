#include "networkport.h"

#include "link/ecomport.h"
#include "process/stopsignals.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QTcpSocket>

#include <climits>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The Windows system code of why a connection could not be made, as a local line's open
// failure carries one.
int codeFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return EComPort::ConnectionRefused;
    case QAbstractSocket::HostNotFoundError:
        return EComPort::HostNotFound;
    case QAbstractSocket::NetworkError:
        return EComPort::HostUnreachable;
    case QAbstractSocket::SocketTimeoutError:
        return EComPort::TimedOut;
    case QAbstractSocket::SocketAccessError:
        return EComPort::AccessDenied;
    default:
        return EComPort::GeneralFailure;
    }
}

QString stoppedText()
{
    return QStringLiteral("stopped by %1").arg(signalName(StopSignals::received()));
}

QString whatHappened(QAbstractSocket::SocketError error, const QTcpSocket &socket, int timeoutMs)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("the connection was refused: nothing serves that port");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("no such host");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no connection within %1 ms").arg(timeoutMs);
    default:
        return socket.errorString();
    }
}

// ser2net's words, where the server said something before it hung up.
QString serverWords(const QByteArray &said)
{
    return QString::fromUtf8(said).simplified().left(200);
}

} // namespace

NetworkPort::NetworkPort(NetAddress address, QObject *parent)
    : QObject(parent)
    , m_address(std::move(address))
{}

NetworkPort::~NetworkPort()
{
    ClosePort();
}

bool NetworkPort::Connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void NetworkPort::OpenPort()
{
    if (Connected())
        return;
    ClosePort();
    const QDeadlineTimer deadline(m_timeoutMs);
    connectSocket(deadline);
    if (isTelnet()) {
        try {
            setUpLine(deadline);
        } catch (const EComPort &) {
            // A server that hung up without a word may have said why after all: a close with
            // our bytes unread is a reset, which drops what it was still sending ("Port
            // already in use"). Once more, writing nothing until it has had its say.
            if (!m_hungUpSilently || deadline.hasExpired())
                throw;
            connectSocket(deadline);
            waitUntil([] { return false; },
                      QDeadlineTimer(std::min<qint64>(kRefusalMs, deadline.remainingTime())));
            if (!Connected())
                failOpen({});
            setUpLine(deadline);
        }
    } else {
        lookForRefusal(deadline);
        noteOnce(m_saidRawLine,
                 QStringLiteral("%1 carries data only: the line is set as the server sets it")
                     .arg(m_address.url()));
    }
    // What the device sent before this exchange is no part of its answer.
    dropArrived();
}

void NetworkPort::lookForRefusal(const QDeadlineTimer &deadline)
{
    const qint64 lookMs =
        std::clamp<qint64>(2 * m_connectTookMs, kRefusalLookLeastMs, kRefusalLookMostMs);
    waitUntil([this] { return m_serverSpoke; },
              QDeadlineTimer(std::min<qint64>(lookMs, deadline.remainingTime())));
    pull();
    if (!Connected() ||
        serverWords(m_arrived).contains(QLatin1String("in use"), Qt::CaseInsensitive))
        failOpen({});
}

void NetworkPort::dropArrived()
{
    m_dropped = m_arrived.left(kWordsKept);
    m_arrived.clear();
}

void NetworkPort::connectSocket(const QDeadlineTimer &deadline)
{
    m_socket = std::make_unique<QTcpSocket>();
    m_decoder = {};
    m_arrived.clear();
    m_dropped.clear();
    m_willSent.clear();
    m_doSent.clear();
    m_willAgreed.clear();
    m_doAgreed.clear();
    m_wontSent.clear();
    m_dontSent.clear();
    m_serverSetsLine.reset();
    m_hungUpSilently = false;
    m_speaksTelnet = false;
    m_requests.clear();
    m_confirmed.clear();
    m_purging = false;
    m_flowHeld = false;
    m_serverSpoke = false;
    m_spokeTelnet = false;
    // Beyond this the kernel holds the rest, and TCP holds the server up.
    m_socket->setReadBufferSize(kMostWaiting);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &NetworkPort::pull);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, [this] {
        Q_EMIT lost(
            QStringLiteral("%1: the connection broke: %2").arg(where(), m_socket->errorString()));
    });
    // The name's look-up and the connection run in the event loop, which a short tick looks
    // in on: the time-out bounds both, and a stop ends either within a tick.
    QElapsedTimer connecting;
    connecting.start();
    m_socket->connectToHost(m_address.host, m_address.port);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(kStopLookMs);
        connect(&tick, &QTimer::timeout, &loop, [&] {
            if (deadline.hasExpired() || StopSignals::received())
                loop.quit();
        });
        connect(m_socket.get(), &QTcpSocket::connected, &loop, &QEventLoop::quit);
        connect(m_socket.get(), &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        tick.start();
        loop.exec();
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        // Still looking the name up or connecting: it is the time that ran out, or a stop.
        const bool pending = m_socket->error() == QAbstractSocket::UnknownSocketError;
        const QAbstractSocket::SocketError error =
            pending ? QAbstractSocket::SocketTimeoutError : m_socket->error();
        const QString what = pending && StopSignals::received()
                                 ? stoppedText()
                                 : whatHappened(error, *m_socket, m_timeoutMs);
        m_socket->abort();
        m_socket.reset();
        throw EComPort::openFailed(codeFor(error), QStringLiteral("%1: %2").arg(where(), what));
    }
    m_connectTookMs = connecting.elapsed();
    // A telegram is a few bytes: each goes at once, not after the last one's acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void NetworkPort::setUpLine(const QDeadlineTimer &deadline)
{
    using namespace Telnet;
    // An RFC 2217 server offers its options first. Nothing of ours goes before them: on a port
    // of raw TCP it would reach the device as telegrams.
    waitUntil([this] { return m_serverSpoke; },
              QDeadlineTimer(std::min<qint64>(kServerFirstMs, deadline.remainingTime())));
    if (!Connected() ||
        serverWords(m_arrived).contains(QLatin1String("in use"), Qt::CaseInsensitive))
        failOpen({});
    if (!m_serverSpoke)
        failOpen(QStringLiteral("the server said nothing within %1 ms, where an RFC 2217 server "
                                "offers its options first: a port of raw TCP is socket://")
                     .arg(std::min<qint64>(kServerFirstMs, m_timeoutMs)));
    if (!m_spokeTelnet)
        failOpen(QStringLiteral("the server speaks no telnet: a port of raw TCP is socket://"));
    // What the server's own offers have not already brought in force, each asked once.
    QByteArray offers;
    const std::pair<char, quint8> wanted[] = {{WILL, kBinary},
                                              {DO, kBinary},
                                              {WILL, kSuppressGoAhead},
                                              {DO, kSuppressGoAhead},
                                              {WILL, kComPortOption}};
    for (const auto &[verb, option] : wanted) {
        QSet<quint8> &sent = verb == WILL ? m_willSent : m_doSent;
        if (!sent.contains(option)) {
            sent.insert(option);
            offers += command(verb, option);
        }
    }
    writeNow(offers);
    if (!waitUntil([this] { return m_serverSetsLine.has_value(); }, deadline))
        failOpen(QStringLiteral("the server did not take up the COM-PORT-OPTION within %1 ms")
                     .arg(m_timeoutMs));
    if (!*m_serverSetsLine)
        failOpen(QStringLiteral("the server does not set the line (it refused the "
                                "COM-PORT-OPTION); serve it with telnet(rfc2217), or use "
                                "socket://"));

    // Every setting in one write, and the confirmations as they come.
    m_requests = lineRequestsFor(m_settings);
    m_confirmed = QList<std::optional<QByteArray>>(m_requests.size());
    QByteArray all;
    for (const LineRequest &request : std::as_const(m_requests))
        all += subnegotiation(kComPortOption, request.payload());
    writeNow(all);
    const auto confirmed = [this](bool modemLines) {
        for (qsizetype i = 0; i < m_requests.size(); ++i) {
            if (m_requests[i].isModemLine() == modemLines && !m_confirmed[i])
                return false;
        }
        return true;
    };
    if (!waitUntil([&] { return confirmed(false); }, deadline)) {
        if (!Connected())
            failOpen({});
        QStringList missing;
        for (qsizetype i = 0; i < m_requests.size(); ++i) {
            if (!m_requests[i].isModemLine() && !m_confirmed[i])
                missing << settingName(m_requests[i].setting);
        }
        failStep("SetCommState", EComPort::GeneralFailure,
                 QStringLiteral("the server did not confirm the %1 within %2 ms")
                     .arg(missing.join(QStringLiteral(", ")))
                     .arg(m_timeoutMs));
    }
    checkConfirmations();
    // DTR and RTS went in the same write, ahead of the telegram, and the server sets them in
    // that order; the telegram's bytes do not wait for their confirmation, which a port
    // without modem lines never sends. Whether it came is looked at when the port closes.
}

bool NetworkPort::modemLinesConfirmed() const
{
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        if (m_requests[i].isModemLine() && !m_confirmed[i])
            return false;
    }
    return true;
}

void NetworkPort::checkConfirmations()
{
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        const LineRequest &request = m_requests[i];
        if (request.isModemLine() || !m_confirmed[i] || *m_confirmed[i] == request.value)
            continue;
        failStep("SetCommState", EComPort::InvalidParameter,
                 QStringLiteral("the server set %1 where we asked for %2")
                     .arg(settingText(request.setting, *m_confirmed[i]),
                          settingText(request.setting, request.value)));
    }
}

bool NetworkPort::waitUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline)
{
    while (!done()) {
        if (!Connected())
            return false;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        if (StopSignals::received())
            failStep("WaitCommEvent", EComPort::GeneralFailure, stoppedText());
        // What we wait for may sit in the server's Nagle queue until our acknowledgement comes:
        // acknowledge at once rather than after the kernel's delay of some 40 ms. The kernel
        // forgets this after a while, so it is said again at every wait.
        const int quick = 1;
        ::setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &quick,
                     sizeof quick);
        // Short waits, so that a stop is seen within one.
        m_socket->waitForReadyRead(
            int(std::min<qint64>(left < 0 ? kStopLookMs : left, kStopLookMs)));
    }
    return true;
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
        noteOnce(m_saidBound,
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

// The options this client speaks are binary data and no go-aheads both ways, and the
// COM-PORT-OPTION from its side; everything else is refused once, so that no two peers loop.
void NetworkPort::answerOption(char verb, quint8 option)
{
    using namespace Telnet;
    const bool ours = option == kBinary || option == kSuppressGoAhead;
    if (verb == DO || verb == DONT) {
        if (option == kComPortOption)
            m_serverSetsLine = verb == DO;
        const bool offered = ours || option == kComPortOption;
        // As RFC 1143 keeps it: the answer to a request of ours is taken, not answered again;
        // only a change of a mode in force is acknowledged.
        if (verb == DO && offered && !m_willSent.contains(option)) {
            m_willSent.insert(option);
            m_willAgreed.insert(option);
            writeNow(command(WILL, option));
        } else if (verb == DO && offered) {
            m_willAgreed.insert(option);
        } else if (verb == DO && !offered && !m_wontSent.contains(option)) {
            m_wontSent.insert(option);
            writeNow(command(WONT, option));
        } else if (verb == DONT && m_willSent.remove(option) && m_willAgreed.remove(option)) {
            writeNow(command(WONT, option));
        }
        return;
    }
    // The server's WILL or WONT: an echo above all is refused, which would send the telegram
    // back as if the device had said it.
    if (verb == WILL && ours && !m_doSent.contains(option)) {
        m_doSent.insert(option);
        m_doAgreed.insert(option);
        writeNow(command(DO, option));
    } else if (verb == WILL && ours) {
        m_doAgreed.insert(option);
    } else if (verb == WILL && !ours && !m_dontSent.contains(option)) {
        m_dontSent.insert(option);
        writeNow(command(DONT, option));
    } else if (verb == WONT && m_doSent.remove(option) && m_doAgreed.remove(option)) {
        writeNow(command(DONT, option));
    }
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
    if (const auto answered = answeredRequest(m_requests, payload))
        m_confirmed[*answered] = payload.mid(1);
}

void NetworkPort::writeNow(const QByteArray &bytes)
{
    // A server that hung up gets nothing more; what it said is read before.
    if (!m_socket || !m_socket->isOpen())
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

void NetworkPort::failOpen(const QString &what)
{
    // ser2net says why in words before it hangs up: a port another client has is in use.
    pull();
    const QString said = serverWords(m_arrived);
    const bool busy = said.contains(QLatin1String("in use"), Qt::CaseInsensitive);
    m_hungUpSilently = !Connected() && said.isEmpty();
    const QString detail =
        !Connected() ? QStringLiteral("%1: the server hung up%2")
                           .arg(where(), said.isEmpty() ? QString() : QStringLiteral(": ") + said)
                     : QStringLiteral("%1: %2").arg(where(), what.isEmpty() ? said : what);
    ClosePort();
    throw EComPort::openFailed(busy ? EComPort::AccessDenied : EComPort::GeneralFailure, detail);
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
    if (waitUntil([this] { return !m_purging; }, QDeadlineTimer(kPurgeWaitMs)))
        return;
    if (!Connected())
        connectionBroke("PurgeComm");
    m_purging = false;
    m_purgeUnconfirmed = true;
    noteOnce(m_saidPurge, QStringLiteral("%1 did not confirm the purge of its buffer within %2 "
                                         "ms; the exchanges go on without waiting for it")
                              .arg(m_address.url())
                              .arg(kPurgeWaitMs));
}

void NetworkPort::WriteText(const QByteArray &text)
{
    QTcpSocket &socket = openSocket("WriteFile");
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline(m_settings.writeTimeLimitMs(text.size()));
    // A server whose line cannot take more says so (FLOWCONTROL-SUSPEND) and is given the
    // write's time to take it again.
    if (socket.bytesAvailable() == 0)
        socket.waitForReadyRead(0);
    pull();
    if (m_flowHeld && !waitUntil([this] { return !m_flowHeld; }, deadline)) {
        if (!Connected())
            connectionBroke("WriteFile");
        failStep("WriteFile", EComPort::GeneralFailure,
                 QStringLiteral("the server held the line's flow (FLOWCONTROL-SUSPEND) past "
                                "the write's time limit of %1 ms; the telegram was not sent")
                     .arg(m_settings.writeTimeLimitMs(text.size())));
    }
    writeNow(isTelnet() ? Telnet::escaped(text) : text);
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
    // What the kernel holds now, without waiting for more.
    if (socket.bytesAvailable() == 0)
        socket.waitForReadyRead(0);
    pull();
    if (m_speaksTelnet)
        failStep(
            "ClearCommError", EComPort::GeneralFailure,
            QStringLiteral("this port speaks telnet: use rfc2217://%1:%2")
                .arg(m_address.host.contains(u':') ? u'[' + m_address.host + u']' : m_address.host)
                .arg(m_address.port));
    if (!Connected())
        connectionBroke("ClearCommError");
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
    // By now, a whole exchange after the set-up, a server with modem lines has confirmed them.
    if (isTelnet() && !m_requests.isEmpty() &&
        m_socket->state() == QAbstractSocket::ConnectedState) {
        pull();
        if (!modemLinesConfirmed()) {
            noteOnce(m_saidModemLines,
                     QStringLiteral("%1 did not confirm DTR and RTS off (a port without modem "
                                    "lines, such as a pseudo-terminal, cannot); the exchanges "
                                    "go on without their confirmation")
                         .arg(m_address.url()));
        }
    }
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket.reset();
    m_replyClock.stop();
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

void NetworkPort::noteOnce(bool &said, const QString &text)
{
    if (said || !m_note)
        return;
    said = true;
    m_note(text);
}
