#pragma once

#include "replytable.h"
#include "telegramframer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <csignal>
#include <functional>

class SimLine;

// How the simulated device misbehaves, when asked to.
struct SimFaults
{
    int delayMs = 0;      // answer this late
    bool silent = false;  // never answer
    bool chatter = false; // send bytes nobody asked for
    int chatterEveryMs = 20;
    int hangupAfter = -1; // close the line after this many answers
    bool split = false;   // send an answer in two pieces
    int splitGapMs = 200;
};

// Plays the measuring device on a line: reads telegrams, answers each from the reply table,
// and logs every telegram and answer with a time stamp.
class Simulator
{
public:
    using Log = std::function<void(const QString &)>;

    Simulator(SimLine &line, ReplyTable table, const SimFaults &faults, Log log);

    // SIGINT, SIGTERM and SIGHUP: the signals that stop the device.
    static constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

    // Serves until stop is set, a real line hangs up, or the device hangs up on purpose.
    // Returns the exit status. Block SIGINT, SIGTERM and SIGHUP before: they are let through
    // only while it waits, so that none is lost.
    int run(const volatile std::sig_atomic_t &stop);

private:
    struct Pending
    {
        qint64 dueMs;
        QByteArray bytes;
        bool lastPiece;
    };

    // How often a virtual port that is hung up is looked at again.
    static constexpr int kLineDownPollMs = 50;
    // How often a virtual port is looked at for exclusive mode that its holder left behind.
    static constexpr int kExclusiveCheckMs = 250;

    // Reads what the line has; false once a real port has hung up.
    bool readLine(short revents, qint64 nowMs);
    // Sends what the line takes now and returns it; the rest is dropped and logged.
    QByteArray send(const QByteArray &bytes);
    void onTelegram(const QByteArray &telegram, qint64 nowMs);
    void schedule(const Pending &piece);
    bool sendDue(qint64 nowMs);
    void healLine(qint64 nowMs);
    int pollTimeout(qint64 nowMs) const;
    void say(const QString &what);

    SimLine &m_line;
    ReplyTable m_table;
    SimFaults m_faults;
    Log m_log;
    TelegramFramer m_framer;
    QList<Pending> m_pending;
    qint64 m_nextChatterMs = 0;
    qint64 m_nextExclusiveCheckMs = 0;
    int m_answers = 0;
    bool m_hungUp = false;
    bool m_lineDown = false;
    bool m_dropping = false;
    qint64 m_droppedBytes = 0;
};
