#pragma once

#include <QObject>
#include <QString>

#include <csignal>
#include <memory>
#include <signal.h>

class QSocketNotifier;
class QTimer;

#ifdef _WIN32
// Windows has no signals of that kind: the console's Ctrl-C is SIGINT, its Ctrl-Break SIGBREAK,
// and its close, a logoff or a shutdown SIGTERM.
inline constexpr int kStopSignals[] = {SIGINT, SIGBREAK, SIGTERM};
#else
// SIGINT, SIGTERM and SIGHUP: the signals that end a run of ours with its line let go.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
QString signalName(int signal);

// The stop signals, caught so that a program ends the exchange in progress with its port
// closed and its lock files removed instead of dying with the line held. The handler only
// notes the signal and writes a byte to a pipe; a program with an event loop watches the pipe
// through an instance of this class, one without one looks at the flag.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    // Catches the stop signals for the rest of the process. Call first thing in main, before
    // any other thread starts: until then a signal has its default action. A signal the parent
    // left ignored (nohup, trap "" INT) stays ignored; one it left blocked is let in. While a
    // handler runs the other stop signals wait, so the first one decides.
    static void install();
    // The first stop signal that arrived, 0 for none. Safe to ask at any moment, also before
    // the event loop has seen it.
    static int received();
    static const volatile std::sig_atomic_t &receivedFlag();
#ifndef _WIN32
    // For a program without an event loop that waits in ppoll: the stop signals are blocked
    // in this thread and every thread it starts from then on, and waitMask() lets them through
    // while it waits, so that none lands between its look at the flag and the wait.
    static void blockOutsideWaits();
    static sigset_t waitMask();
    // This thread blocked them: it waits for them in ppoll.
    static bool waitsInThisThread();
#endif
    // What a shell reports for a program ended by signal: 128 + its number.
    static int exitStatusFor(int signal)
    {
        return 128 + signal;
    }

    // Watches for the signals in the event loop; install() comes first. One at a time.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void stopRequested(int signal);

private:
#ifdef _WIN32
    // The console's handler runs on a thread of its own; the flag is looked at here.
    std::unique_ptr<QTimer> m_look;
    bool m_told = false;
#else
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
#endif
};
