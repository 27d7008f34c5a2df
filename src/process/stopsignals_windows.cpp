#include "stopsignals.h"

#include "outputdeadline.h"

#include <QTimer>

#include <windows.h>

namespace {

volatile std::sig_atomic_t s_received = 0;

// Runs on a thread the system starts for the console's event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT:
        signal = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        signal = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal = SIGTERM;
        break;
    default:
        return FALSE;
    }
    if (!s_received) {
        s_received = signal;
        OutputDeadline::startFromSignalHandler();
    }
    // The system ends the process once this returns from a close: the run is given the time a
    // stop takes to let its line go.
    if (signal == SIGTERM)
        ::Sleep(OutputDeadline::kGraceMs + 500);
    return TRUE;
}

} // namespace

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("Ctrl-C");
    case SIGBREAK:
        return QStringLiteral("Ctrl-Break");
    case SIGTERM:
        return QStringLiteral("the console's close");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

void StopSignals::install()
{
    static const bool installed = [] {
        OutputDeadline::install();
        return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
    }();
    Q_UNUSED(installed);
}

int StopSignals::received()
{
    return s_received;
}

const volatile std::sig_atomic_t &StopSignals::receivedFlag()
{
    return s_received;
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
    , m_look(std::make_unique<QTimer>())
{
    install();
    // Often enough that a stop ends a pause at once, seldom enough to cost nothing.
    m_look->setInterval(50);
    connect(m_look.get(), &QTimer::timeout, this, [this] {
        if (!s_received || m_told)
            return;
        m_told = true;
        Q_EMIT stopRequested(s_received);
    });
    m_look->start();
}

StopSignals::~StopSignals() = default;
