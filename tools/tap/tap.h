#pragma once

#include "bursts.h"
#include "clientwatch.h"
#include "lineschedule.h"
#include "outputthread.h"

#include "common/exitstatus.h"
#include "records/taplog.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

class SimLine;

// A line the tap reads: what it hears there, and where its bytes go on to.
struct TapEnd
{
    int fd = -1;
    QString name;       // the device, as the log and the messages name it
    Direction hears;    // what is read from it
    int forwardTo = -1; // the end its bytes are written to; -1 where the tap only listens
};

// Watches a serial conversation: forwards every byte between the host's end and the device's
// at once, or only listens to two ports that each hear one side. Every read goes to the log
// with its time; each burst, once it has ended, is handed to the screen. Both are written on a
// thread of their own, so that neither holds up the line.
class Tap
{
public:
    // Writes a line; false when nobody reads it any more. Called on the output thread.
    using Print = std::function<bool(const QString &)>;

    // virtualLine is the host's end where the tap serves one, for its upkeep between clients;
    // bitRate is the device line's, which times a request's way to the device.
    Tap(QList<TapEnd> ends, SimLine *virtualLine, int bitRate, qint64 pauseNs, TapLog *log,
        Print printBurst, Print say);

    // Forwards until stop is set or a line goes. Block the stop signals before: they get
    // through only while the tap waits, so that none is lost.
    ExitStatus run(const volatile std::sig_atomic_t &stop);
    // Why the run ended, for its last line.
    QString endText() const { return m_endText; }

    // "    0.512  request  FR11 [4]", with an answer's times after it.
    static QString burstLine(const Burst &burst, qint64 startNs);

private:
    // Queued for an end before the tap stops reading from the one that feeds it.
    static constexpr qsizetype kMaxQueued = 64 * 1024;
    static constexpr qint64 kExclusiveCheckNs = 250'000'000;

    // Forwards until stop is set (true) or the run must end (false, with m_ending).
    bool forward(const volatile std::sig_atomic_t &stop);
    bool readEnd(int index, qint64 nowNs);
    bool heard(int index, const QByteArray &bytes, qint64 nowNs);
    bool writeEnd(int index);
    bool record(const TapEnd &end, const QByteArray &bytes, qint64 readNs, qint64 requestEndNs);
    void print(const std::optional<Burst> &burst);
    // Ends the run as the output thread's failure says, once one has happened.
    bool outputFailed();
    void noteOutputFailure(ExitStatus ending, const QString &text);
    bool isVirtual(int index) const;
    qint64 timeoutNs(qint64 nowNs) const;

    // Whether what the device sent may go to the virtual port's client. Once a client has had
    // an exchange, only while a client holds the port that has sent its telegram since it
    // opened it: what comes between is the tail of an exchange that has ended. Before any
    // exchange, and for a client that stays, everything goes on as it comes.
    bool answerHasItsClient() const;
    void takeClientEvents();

    QList<TapEnd> m_ends;
    QList<QByteArray> m_queued; // for each end, what waits to be written to it
    SimLine *m_virtualLine;
    LineSchedule m_deviceLine; // the line to the device, which times a request's end
    BurstCutter m_bursts;
    TapLog *m_log;
    Print m_printBurst;
    Print m_say;
    qint64 m_startNs = 0;
    qint64 m_nextExclusiveCheckNs = 0;
    std::unique_ptr<ClientWatch> m_clients; // of the virtual port, where the tap serves one
    bool m_requestSinceOpen = false;
    bool m_anyRequest = false; // a client's telegram has gone to the device
    bool m_saidLate = false;
    ExitStatus m_ending = ExitStatus::Stopped;
    QString m_endText;
    qint64 m_droppedLines = 0;
    std::mutex m_failureMutex; // the output thread's failure, for the forwarding thread
    ExitStatus m_outputEnding = ExitStatus::Stopped;
    QString m_outputEndText;
    OutputThread m_output; // last: it finishes before anything it writes with goes
};
