/*
 * Resolves a host name on a detached thread while the caller waits in short slices, checking
 * between them for a stop or the deadline. Both hold a Shared block, whose mutex guards done and
 * result. A caller that gives up leaves the thread running, and its late answer goes unread.
 */
#include "namelookup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif
#include <system_error>
#include <thread>

namespace {

// What the look-up thread and its caller share; the thread keeps it alive after the caller
// has gone on without it.
struct Shared
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    NameLookup result;
};

NameLookup resolve(const QByteArray &host)
{
#ifdef _WIN32
    // Windows' sockets answer nothing before the program has said which version it speaks.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    const int error = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    NameLookup result;
    if (error != 0) {
        const bool unknown = error == EAI_NONAME
#ifdef EAI_NODATA
                             || error == EAI_NODATA
#endif
                             || error == EAI_FAIL;
        result.outcome = unknown              ? NameLookup::Outcome::NoSuchHost
                         : error == EAI_AGAIN ? NameLookup::Outcome::NoAnswer
                                              : NameLookup::Outcome::Failed;
#ifdef _WIN32
        result.reason = QString::fromWCharArray(::gai_strerrorW(error));
#else
        result.reason = QString::fromLocal8Bit(::gai_strerror(error));
#endif
        return result;
    }
    for (const addrinfo *at = found; at; at = at->ai_next) {
        const QHostAddress address(at->ai_addr);
        if (!address.isNull() && !result.addresses.contains(address))
            result.addresses.append(address);
    }
    ::freeaddrinfo(found);
    // A look-up that succeeds but yields no usable address counts as an unknown host.
    result.outcome =
        result.addresses.isEmpty() ? NameLookup::Outcome::NoSuchHost : NameLookup::Outcome::Found;
    return result;
}

} // namespace

NameLookup NameLookup::of(const QString &host, const QDeadlineTimer &deadline,
                          const std::function<bool()> &stopped, int pollMs)
{
    if (const QHostAddress literal(host); !literal.isNull())
        return {Outcome::Found, {literal}, {}};
    const auto shared = std::make_shared<Shared>();
    try {
        // The name is captured as a copy, since the thread may outlive the caller's string.
        std::thread([shared, name = host.toUtf8()] {
            NameLookup answer = resolve(name);
            // Locked only after resolve() returns, so a slow resolver never blocks the caller's
            // checks.
            const std::lock_guard lock(shared->mutex);
            shared->result = std::move(answer);
            shared->done = true;
            shared->answered.notify_all();
        }).detach();
    } catch (const std::system_error &error) {
        return {Outcome::Failed, {}, QString::fromLocal8Bit(error.what())};
    }
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // Checked before the stop and the deadline, so an answer already there wins over both.
        if (shared->done)
            return shared->result;
        if (stopped())
            return {Outcome::Stopped, {}, {}};
        if (deadline.hasExpired())
            return {Outcome::TimedOut, {}, {}};
        // With pollMs 50 and 20 ms left, this waits 20 ms. A deadline that never expires reports
        // -1 remaining, which std::min would pick, turning the loop into a busy one.
        const qint64 waitMs =
            deadline.isForever() ? pollMs : std::min<qint64>(pollMs, deadline.remainingTime());
        // The wait releases the mutex so that the thread can store its answer; a spurious wake-up
        // just runs the checks again.
        shared->answered.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}
