#pragma once

#include "records/recording.h"
#include "replytable.h"
#include "requestmatcher.h"
#include "telegramframer.h"

#include "link/comsettings.h"
#include "process/runqueuewait.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <csignal>
#include <functional>
#include <optional>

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
//
// A pseudo-terminal carries bytes at once; a serial line takes ten bits a byte (8N1). At a line
// rate above 0 the device keeps the line's time in both directions: it hears a telegram when
// the line would have delivered its last byte, each byte counted from when it reached the
// pseudo-terminal, and it sends an answer a byte time per byte, byte k done at the answer's
// start plus k + 1 byte times, on a schedule that does not drift.
class Simulator
{
public:
    using Log = std::function<void(const QString &)>;

    // The rate of the device's own line, the tool's: 0 means bytes as fast as they come.
    static int defaultLineRate();

    Simulator(SimLine &line, ReplyTable table, const SimFaults &faults, int lineRate, Log log);

    // When bytes that woke the device at wokenNs reached its line: a device held up on a busy
    // machine, runnable but waiting for a processor, heard them late by that wait, which the
    // scheduler's totals before and after the poll tell; never before the poll began, and at
    // wokenNs where the totals are not to be had.
    static qint64 heardAtNs(qint64 wokenNs, qint64 pollStartNs, std::optional<qint64> waitedBefore,
                            std::optional<qint64> waitedAfter);

    // Answers as a recorded device did, in place of the reply table: each request the
    // recording holds, whatever its length, with the recorded bytes at their recorded times.
    void replay(Recording recording);
    // A pause this long within a telegram starts a new one: a program writes a telegram at
    // once, a person typing one in a terminal needs seconds.
    void setResyncPause(int ms) { m_framer = TelegramFramer(ms); }

    // Serves until stop is set, a real line hangs up, or the device hangs up on purpose.
    // Returns the exit status. Block SIGINT, SIGTERM and SIGHUP before: they are let through
    // only while it waits, so that none is lost.
    int run(const volatile std::sig_atomic_t &stop);

private:
    // Bytes for the line from dueNs on: an answer, a piece of one, or chatter.
    struct Pending
    {
        qint64 dueNs;
        QByteArray bytes;
        bool lastPiece; // of an answer
        bool logged = true;
        // Handed over at once, as an adapter hands over what it has gathered, once the line
        // can have carried it; otherwise a byte at a time from dueNs on.
        bool whole = false;
    };
    // A byte that has reached the pseudo-terminal and that the line delivers at dueNs.
    struct Inbound
    {
        qint64 dueNs;
        char byte;
    };

    // How often a virtual port that is hung up is looked at again.
    static constexpr int kLineDownPollMs = 50;
    // How often a virtual port is looked at for exclusive mode that its holder left behind.
    static constexpr int kExclusiveCheckMs = 250;

    // Reads what the line has, which reached it at heardAtNs; false once a real port has hung
    // up.
    bool readLine(short revents, qint64 heardAtNs);
    // Hands the bytes whose line time is up to the framer.
    void hearDue(qint64 nowNs);
    // Sends what the line takes now and returns it; the rest is dropped and logged.
    QByteArray send(const QByteArray &bytes);
    void onTelegram(const QByteArray &telegram, qint64 heardNs);
    void onRecordedRequest(const QByteArray &request, qint64 heardNs);
    void schedule(const Pending &piece);
    bool sendDue(qint64 nowNs);
    bool sentPiece(bool lastPiece, bool logged);
    // When the first piece waiting can go.
    qint64 nextSendNs() const;
    void healLine(qint64 nowNs);
    // A telegram comes in, or an answer goes out.
    bool exchangeUnderway() const;
    // How long the device may wait for the line, in nanoseconds; -1 for as long as it likes.
    qint64 pollTimeoutNs(qint64 nowNs) const;
    void say(const QString &what);
    // How long count bytes take on the line.
    qint64 lineTimeNs(qint64 count) const;

    SimLine &m_line;
    ReplyTable m_table;
    SimFaults m_faults;
    Log m_log;
    TelegramFramer m_framer;
    std::optional<Recording> m_recording;
    std::optional<RequestMatcher> m_matcher;
    int m_lineRate = 0;
    int m_bitsPerByte = TComSettings().bitsPerByte();
    RunQueueWait m_runQueue;
    QList<Inbound> m_inbound;
    qint64 m_inboundFreeNs = 0; // when the line has delivered what it was given
    QList<Pending> m_pending;
    qint64 m_sendingSinceNs = -1; // the schedule of the piece on the line now
    qsizetype m_sentOfPiece = 0;
    QByteArray m_sentPiece; // what the line took of it, for the log
    qint64 m_lateNs = 0;    // the most any byte of it went out after its time
    // Later than this is said in the log: the simulator's own wake-ups stay well within it.
    static constexpr qint64 kLateNoteNs = 1'000'000;
    qint64 m_outboundFreeNs = 0; // when the line has sent what it was given
    qint64 m_nextChatterNs = 0;
    qint64 m_nextExclusiveCheckNs = 0;
    int m_answers = 0;
    bool m_hungUp = false;
    bool m_lineDown = false;
    bool m_dropping = false;
    qint64 m_droppedBytes = 0;
};
