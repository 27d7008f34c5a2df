#include "netbridge.h"

#include "exchange/errorreport.h"
#include "network/networkport.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Long enough for a server with modem lines to have confirmed them: an exchange's wait, twice.
constexpr int kExchangeTimeMs = 200;

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The connection's side: what the far end sends goes to bridged, what bridged gives goes to
// the far end, until either side ends.
void carry(NetworkPort &port, int bridged)
{
    QEventLoop loop;
    QSocketNotifier fromUs(bridged, QSocketNotifier::Read);
    QObject::connect(&fromUs, &QSocketNotifier::activated, &loop, [&] {
        char buffer[4096];
        const ssize_t n = ::read(bridged, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0)
            return loop.quit();
        try {
            port.send(QByteArray(buffer, n));
        } catch (...) {
            loop.quit();
        }
    });
    QObject::connect(&port, &NetworkPort::arrived, &loop, [&] {
        if (!writeAll(bridged, port.takeArrived()))
            loop.quit();
    });
    QObject::connect(&port, &NetworkPort::lost, &loop, &QEventLoop::quit);
    // Said while the run goes on, not when it ends.
    QTimer::singleShot(kExchangeTimeMs, &loop, [&] { port.noteWhatTheServerLeftUndone(); });
    loop.exec();
}

} // namespace

Expected<std::unique_ptr<NetBridge>, Failure>
NetBridge::open(const NetAddress &address, const TComSettings &settings,
                const std::function<void(const QString &)> &note, int connectTimeoutMs,
                const TlsFiles &tls)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return failed(ExitStatus::OpenFailure, QStringLiteral("cannot make a socket pair"));
    std::unique_ptr<NetBridge> bridge(new NetBridge);
    bridge->m_ours = pair[0];
    bridge->m_bridged = pair[1];
    ::fcntl(bridge->m_ours, F_SETFL, ::fcntl(bridge->m_ours, F_GETFL) | O_NONBLOCK);

    // The port lives and dies on the thread that carries its bytes; the open's outcome comes
    // back before the run goes on. The thread owns its half, which it may still be leaving
    // when this one has read the outcome and gone.
    auto opened = std::make_shared<std::promise<std::optional<ErrorReport>>>();
    std::future<std::optional<ErrorReport>> outcome = opened->get_future();
    const int bridged = bridge->m_bridged;
    bridge->m_thread.reset(
        QThread::create([address, settings, note, bridged, opened, connectTimeoutMs, tls] {
            NetworkPort port(address);
            port.setConnectTimeoutMs(connectTimeoutMs);
            port.setTlsFiles(tls);
            port.setSettings(settings);
            port.setNoteHandler(note);
            try {
                port.OpenPort();
            } catch (...) {
                opened->set_value(reportOf(std::current_exception()));
                return;
            }
            opened->set_value(std::nullopt);
            carry(port, bridged);
            // Hung up: the tap reads the end of its line.
            ::shutdown(bridged, SHUT_RDWR);
        }));
    bridge->m_thread->start();
    if (const std::optional<ErrorReport> failure = outcome.get())
        return Unexpected{Failure(ExitStatus::OpenFailure, *failure)};
    return bridge;
}

NetBridge::~NetBridge()
{
    // Our end going makes the connection's thread end its loop and hang up.
    if (m_ours >= 0)
        ::shutdown(m_ours, SHUT_RDWR);
    if (m_thread)
        m_thread->wait();
    for (int fd : {m_ours, m_bridged}) {
        if (fd >= 0)
            ::close(fd);
    }
}
