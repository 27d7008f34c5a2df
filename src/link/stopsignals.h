#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP, turned into a Qt signal, so that a program ends the exchange in
// progress with its port closed and its lock files removed instead of dying with the line
// held. The handler only writes a byte to a pipe; the event loop, which the exchange's wait
// pumps, reads it. One instance at a time; it restores the default handlers when it goes.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // The first stop signal that arrived, 0 for none. Safe to ask at any moment, also before
    // the event loop has seen it.
    static int received();
    // What a shell reports for a program ended by signal: 128 + its number.
    static int exitStatusFor(int signal) { return 128 + signal; }

Q_SIGNALS:
    void stopRequested(int signal);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
