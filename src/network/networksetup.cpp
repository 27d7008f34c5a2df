// The network line's set-up: the connection, the name's look-up and a stop during either, the
// telnet options and the COM-PORT-OPTION's settings with their confirmations, and why an open
// failed. The data path is networkport.cpp's.

#include "namelookup.h"
#include "networkport.h"
#include "networkwords.h"

#include "link/ecomport.h"
#include "process/stopsignals.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>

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

} // namespace

qint64 NetworkPort::serverFirstMs() const
{
    // Its words are on their way a round trip after the connection.
    return kServerFirstMs + qint64(std::ceil(2 * m_connectRoundTripMs));
}

void NetworkPort::OpenPort()
{
    if (Connected())
        return;
    ClosePort();
    m_refusedAfterOpen = false;
    m_settingUp = true;
    const auto setUp = qScopeGuard([this] { m_settingUp = false; });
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
        noteOnce(Note::RawLine,
                 QStringLiteral("%1 carries data only: the line is set as the server sets it")
                     .arg(m_address.url()));
    }
    // What the device sent before this exchange is no part of its answer.
    dropArrived();
    if (const auto far = roundTripMs(); far && *far >= kFarMs) {
        noteOnce(Note::Far,
                 QStringLiteral("%1 is %2 ms away there and back: each exchange waits 100 ms "
                                "plus that, so that the device has its 100 ms, and the reply "
                                "times are the device's, the network's share taken out")
                     .arg(m_address.url())
                     .arg(*far, 0, 'f', 1));
    }
}

void NetworkPort::lookForRefusal(const QDeadlineTimer &deadline)
{
    // At any distance: the words come a round trip after the connection, and room for as much
    // again.
    const qint64 lookMs =
        std::max<qint64>(qint64(std::ceil(2 * m_connectRoundTripMs)), kRefusalLookLeastMs);
    waitUntil([this] { return m_serverSpoke; },
              QDeadlineTimer(std::min<qint64>(lookMs, deadline.remainingTime())));
    pull();
    if (!Connected() ||
        serverWords(m_arrived).contains(QLatin1String("in use"), Qt::CaseInsensitive))
        failOpen({});
}

void NetworkPort::connectSocket(const QDeadlineTimer &deadline)
{
    m_socket = makeSocket();
    m_decoder = {};
    m_arrived.clear();
    m_dropped.clear();
    m_options = {};
    m_hungUpSilently = false;
    m_speaksTelnet = false;
    m_lineConfirmations = {};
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
    QElapsedTimer connecting;
    connecting.start();
    // The time-out bounds the name's look-up and the connection together, and a stop ends
    // either within a tick.
    const NameLookup name = NameLookup::of(
        m_address.host, deadline, [] { return StopSignals::received() != 0; }, kStopLookMs);
    if (name.outcome != NameLookup::Outcome::Found)
        failLookUp(name);
    for (const QHostAddress &address : name.addresses) {
        m_socket->abort();
        connectTo(address);
        waitForConnection(deadline);
        if (m_socket->state() == QAbstractSocket::ConnectedState || deadline.hasExpired() ||
            StopSignals::received())
            break;
    }
    if (m_socket->error() == QAbstractSocket::SslHandshakeFailedError ||
        m_socket->error() == QAbstractSocket::SslInvalidUserDataError ||
        m_socket->error() == QAbstractSocket::SslInternalError)
        failTls();
    const auto *tls = qobject_cast<QSslSocket *>(m_socket.get());
    if (m_socket->state() != QAbstractSocket::ConnectedState || (tls && !tls->isEncrypted())) {
        // Still connecting: it is the time that ran out, or a stop.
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
    m_connectRoundTripMs = double(connecting.nsecsElapsed()) / 1e6;
    // A telegram is a few bytes: each goes at once, not after the last one's acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

std::unique_ptr<QTcpSocket> NetworkPort::makeSocket()
{
    if (!m_address.tls)
        return std::make_unique<QTcpSocket>();
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = socket->sslConfiguration();
    if (!m_tlsFiles.ca.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(m_tlsFiles.ca);
        if (authorities.isEmpty())
            throw EComPort::openFailed(EComPort::FileNotFound,
                                       QStringLiteral("%1: the CA file %2 holds no certificate")
                                           .arg(where(), m_tlsFiles.ca));
        configuration.setCaCertificates(authorities);
    }
    if (!m_tlsFiles.certificate.isEmpty()) {
        const QList<QSslCertificate> ours = QSslCertificate::fromPath(m_tlsFiles.certificate);
        QFile keyFile(m_tlsFiles.key);
        const QByteArray pem = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
        QSslKey anyKey(pem, QSsl::Rsa);
        if (anyKey.isNull())
            anyKey = QSslKey(pem, QSsl::Ec);
        if (ours.isEmpty() || anyKey.isNull())
            throw EComPort::openFailed(
                EComPort::FileNotFound,
                QStringLiteral("%1: the certificate %2 or its key %3 cannot be read")
                    .arg(where(), m_tlsFiles.certificate, m_tlsFiles.key));
        configuration.setLocalCertificate(ours.first());
        configuration.setPrivateKey(anyKey);
    }
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(configuration);
    return socket;
}

void NetworkPort::connectTo(const QHostAddress &address)
{
    // The certificate is checked against the name as it was given, not the address it stood for.
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket.get()))
        tls->connectToHostEncrypted(address.toString(), m_address.port, m_address.host);
    else
        m_socket->connectToHost(address, m_address.port);
}

void NetworkPort::failTls()
{
    // The first of what the handshake found wrong, in its words, with the code Windows gives it.
    const auto *tls = qobject_cast<QSslSocket *>(m_socket.get());
    const QList<QSslError> errors = tls ? tls->sslHandshakeErrors() : QList<QSslError>();
    int code = EComPort::TlsFailed;
    QString why = m_socket->errorString();
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            code = EComPort::TlsUnknownAuthority;
            why = QStringLiteral("the server's certificate is signed by no CA we trust (%1)")
                      .arg(error.errorString());
            break;
        case QSslError::HostNameMismatch:
            code = EComPort::TlsWrongName;
            why = QStringLiteral("the server's certificate is not for %1 (%2)")
                      .arg(m_address.host, error.errorString());
            break;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            code = EComPort::TlsExpired;
            why = QStringLiteral("the server's certificate is out of date (%1)")
                      .arg(error.errorString());
            break;
        default:
            continue;
        }
        break;
    }
    m_socket->abort();
    m_socket.reset();
    throw EComPort::openFailed(code, QStringLiteral("%1: TLS: %2").arg(where(), why));
}

void NetworkPort::waitForConnection(const QDeadlineTimer &deadline)
{
    const auto *tls = qobject_cast<QSslSocket *>(m_socket.get());
    if (m_socket->state() == QAbstractSocket::ConnectedState && (!tls || tls->isEncrypted()))
        return;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kStopLookMs);
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired() || StopSignals::received())
            loop.quit();
    });
    if (tls)
        connect(tls, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    else
        connect(m_socket.get(), &QTcpSocket::connected, &loop, &QEventLoop::quit);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
}

void NetworkPort::failLookUp(const NameLookup &name)
{
    m_socket.reset();
    switch (name.outcome) {
    case NameLookup::Outcome::NoSuchHost:
        throw EComPort::openFailed(EComPort::HostNotFound,
                                   QStringLiteral("%1: no such host").arg(where()));
    case NameLookup::Outcome::NoAnswer:
        throw EComPort::openFailed(EComPort::NoNameServerAnswer,
                                   QStringLiteral("%1: the name %2 cannot be looked up now: %3")
                                       .arg(where(), m_address.host, name.reason));
    case NameLookup::Outcome::TimedOut:
        throw EComPort::openFailed(EComPort::TimedOut,
                                   QStringLiteral("%1: the name %2 was not looked up within %3 ms")
                                       .arg(where(), m_address.host)
                                       .arg(m_timeoutMs));
    case NameLookup::Outcome::Stopped:
        throw EComPort::openFailed(EComPort::TimedOut,
                                   QStringLiteral("%1: %2").arg(where(), stoppedText()));
    default:
        throw EComPort::openFailed(EComPort::GeneralFailure,
                                   QStringLiteral("%1: the name %2 cannot be looked up: %3")
                                       .arg(where(), m_address.host, name.reason));
    }
}

void NetworkPort::setUpLine(const QDeadlineTimer &deadline)
{
    awaitServersOffers(deadline);
    takeUpComPortOption(deadline);
    setLine(deadline);
}

void NetworkPort::awaitServersOffers(const QDeadlineTimer &deadline)
{
    // An RFC 2217 server offers its options first. Nothing of ours goes before them: on a port
    // of raw TCP it would reach the device as telegrams.
    waitUntil([this] { return m_serverSpoke; },
              QDeadlineTimer(std::min<qint64>(serverFirstMs(), deadline.remainingTime())));
    if (!Connected() ||
        serverWords(m_arrived).contains(QLatin1String("in use"), Qt::CaseInsensitive))
        failOpen({});
    if (!m_serverSpoke)
        failOpen(QStringLiteral("the server said nothing within %1 ms (%2 ms there and back), "
                                "where an RFC 2217 server offers its options first: a port of "
                                "raw TCP is socket://, a busy server or a far line wants a "
                                "longer --connect-timeout")
                     .arg(std::min<qint64>(serverFirstMs(), m_timeoutMs))
                     .arg(m_connectRoundTripMs, 0, 'f', 1));
    if (!m_spokeTelnet)
        failOpen(QStringLiteral("the server speaks no telnet: a port of raw TCP is socket://"));
}

void NetworkPort::takeUpComPortOption(const QDeadlineTimer &deadline)
{
    using namespace Telnet;
    // What the server's own offers have not already brought in force, each asked once.
    writeNow(m_options.request({{WILL, kBinary},
                                {DO, kBinary},
                                {WILL, kSuppressGoAhead},
                                {DO, kSuppressGoAhead},
                                {WILL, kComPortOption}}));
    if (!waitUntil([this] { return m_options.serverSetsLine().has_value(); }, deadline))
        failOpen(QStringLiteral("the server did not take up the COM-PORT-OPTION within %1 ms")
                     .arg(m_timeoutMs));
    if (!*m_options.serverSetsLine())
        failOpen(QStringLiteral("the server does not set the line (it refused the "
                                "COM-PORT-OPTION); serve it with telnet(rfc2217), or use "
                                "socket://"));
}

void NetworkPort::setLine(const QDeadlineTimer &deadline)
{
    // Every setting in one write, and the confirmations as they come.
    writeNow(m_lineConfirmations.ask(m_settings));
    const auto unconfirmed = [this] { return m_lineConfirmations.unconfirmedSettings(); };
    if (!waitUntil([&] { return unconfirmed().isEmpty(); }, deadline)) {
        if (!Connected())
            failOpen({});
        failStep("SetCommState", EComPort::GeneralFailure,
                 QStringLiteral("the server did not confirm the %1 within %2 ms")
                     .arg(unconfirmed().join(QStringLiteral(", ")))
                     .arg(m_timeoutMs));
    }
    checkConfirmations();
    // DTR and RTS went in the same write, ahead of the telegram, and the server sets them in
    // that order; the telegram's bytes do not wait for their confirmation, which a port
    // without modem lines never sends. Whether it came is looked at when the port closes.
}

void NetworkPort::checkConfirmations()
{
    if (const auto otherwise = m_lineConfirmations.firstSetOtherwise())
        failStep("SetCommState", EComPort::InvalidParameter,
                 QStringLiteral("the server set %1 where we asked for %2")
                     .arg(otherwise->first, otherwise->second));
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
