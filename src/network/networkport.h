#pragma once

#include "comportcontrol.h"
#include "lineconfirmations.h"
#include "netaddress.h"
#include "telnetoptions.h"
#include "telnetstream.h"

#include "exchange/exchangeport.h"
#include "exchange/replyclock.h"
#include "link/comsettings.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QHostAddress;
class QTcpSocket;
struct NameLookup;

// A serial line another machine serves (ser2net, or any RFC 2217 server), behind the port
// interface a local line has, so that every exchange runs as it does there. Each OpenPort
// connects afresh and sets the line; ClosePort disconnects. Every operation is synchronous,
// and every failure is thrown as an EComPort that reads as the local line's would. A connection
// that breaks closes the port, so that the next exchange opens it afresh.
//
// rfc2217:// sets every line setting with the COM-PORT-OPTION and waits for the server to
// confirm it; socket:// carries data only, and the line is as the server has set it.
class NetworkPort final : public QObject, public ExchangePort
{
    Q_OBJECT

public:
    static constexpr int kDefaultConnectTimeoutMs = 3000;
    // How long a purge's confirmation is waited for the first time: some servers (gensio's
    // own accepter) never send one, and the exchanges go on without it after that.
    static constexpr int kPurgeWaitMs = 50;
    // How long an RFC 2217 server may take to speak first, as ser2net does within a
    // millisecond on the same network: its options, or why it hangs up. Room for a tunnel
    // across the world; a server that says nothing by then serves no telnet. What we wrote
    // before it hung up would make its close a reset, which takes its words with it.
    static constexpr int kServerFirstMs = 500;
    // How long a server that hung up without a word is given to say why, on a second try.
    static constexpr int kRefusalMs = 250;
    // A server of raw TCP that turns a client away says so a round trip after the connection;
    // it is looked for two round trips, and at least this long.
    static constexpr int kRefusalLookLeastMs = 2;
    // A round trip from which on it is said that the exchanges wait that much longer.
    static constexpr int kFarMs = 5;
    // How long an exchange waits on for the answer to its TIMING-MARK at the most.
    static constexpr int kMarkWaitMostMs = 1000;
    // What is kept of the bytes dropped before an exchange, for a hang-up's words.
    static constexpr qsizetype kWordsKept = 200;
    // How often a wait of the connection or the set-up looks for a stop signal.
    static constexpr int kStopLookMs = 50;
    // What waits unread at most; the server is held up by TCP beyond that.
    static constexpr qsizetype kMostWaiting = 64 * 1024;

    explicit NetworkPort(NetAddress address, QObject *parent = nullptr);
    ~NetworkPort() override;

    const NetAddress &address() const { return m_address; }
    // Used by the next OpenPort.
    void setSettings(const TComSettings &settings) { m_settings = settings; }
    // The bound of the connection with its set-up, and of the purge's confirmation.
    void setConnectTimeoutMs(int ms) { m_timeoutMs = ms; }
    // For a line through TLS (netaddress.h); the files' faults are the open's.
    using TlsFiles = ::TlsFiles;
    void setTlsFiles(TlsFiles files) { m_tlsFiles = std::move(files); }
    // Where what is said once goes: that a raw line's settings are the server's, that the
    // server left DTR and RTS unconfirmed.
    void setNoteHandler(std::function<void(const QString &)> note) { m_note = std::move(note); }

    void OpenPort() override;
    void DiscardInput() override;
    void WriteText(const QByteArray &text) override;
    int WaitingCount() override;
    QByteArray ReadWaiting(int count) override;
    void ClosePort() override;
    bool Connected() const override;
    // The device's times: the round trip taken out of what arrived here.
    ReplyTiming replyTiming() const override;
    std::optional<double> roundTripMs() const override;
    // The network's alone: the handshake, or the kernel's figure where it is lower.
    double networkRoundTripMs() const;
    QByteArray unreadAtFailure() const override { return m_unreadAtFailure; }
    bool refusedAfterOpen() const override { return m_refusedAfterOpen; }

    // For a program that moves the bytes itself while the port is open (the tap): data sent
    // at once, without waiting for it to leave, and what has arrived. arrived() says when
    // there is some; lost() when the connection broke, after which the port is closed.
    void send(const QByteArray &data);
    QByteArray takeArrived();
    // Says once what the server left undone since the set-up: DTR and RTS unconfirmed, or a
    // subnegotiation it never ended. A port closes with this said; one that stays open for a
    // whole run is asked once an exchange's time has passed.
    void noteWhatTheServerLeftUndone();

Q_SIGNALS:
    void arrived();
    void lost(const QString &why);

private:
    bool isTelnet() const { return m_address.protocol == NetAddress::Protocol::Rfc2217; }
    QString where() const { return m_address.hostAndPort(); }
    QTcpSocket &openSocket(const char *operation);
    void connectSocket(const QDeadlineTimer &deadline);
    void waitForConnection(const QDeadlineTimer &deadline);
    // The socket of the connection: through TLS, set up from the files, where the URL says.
    std::unique_ptr<QTcpSocket> makeSocket();
    void connectTo(const QHostAddress &address);
    [[noreturn]] void failTls();
    [[noreturn]] void failLookUp(const NameLookup &name);
    // A server of raw TCP that turns the client away ("Port already in use") is an open failure.
    void lookForRefusal(const QDeadlineTimer &deadline);
    // How long an RFC 2217 server is given to speak first, its round trip added.
    qint64 serverFirstMs() const;
    // Drops what arrived before the exchange, and keeps its start for a hang-up's words.
    void dropArrived();
    void setUpLine(const QDeadlineTimer &deadline);
    // The set-up's three steps: the server's own offers, the COM-PORT-OPTION taken up, the
    // line's settings confirmed.
    void awaitServersOffers(const QDeadlineTimer &deadline);
    void takeUpComPortOption(const QDeadlineTimer &deadline);
    void setLine(const QDeadlineTimer &deadline);
    void checkConfirmations();
    // Reads until done() holds, the deadline passes (false) or the connection breaks (false).
    bool waitUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline);
    void pullWhatHasCome(QTcpSocket &socket);
    void pull();
    void take(const QByteArray &data);
    void answerOption(char verb, quint8 option);
    void takeReply(const QByteArray &payload);
    void writeNow(const QByteArray &bytes);
    [[noreturn]] void failOpen(const QString &what);
    [[noreturn]] void failStep(const char *operation, int code, const QString &what);
    [[noreturn]] void connectionBroke(const char *operation);
    // What is said once for the port's life, whatever the exchanges that find it again.
    enum class Note { Far, Purge, Bound, RawLine, ModemLines, Stalled };
    void noteOnce(Note note, const QString &text);

    NetAddress m_address;
    TComSettings m_settings;
    int m_timeoutMs = kDefaultConnectTimeoutMs;
    TlsFiles m_tlsFiles;
    std::function<void(const QString &)> m_note;
    std::unique_ptr<QTcpSocket> m_socket;
    TelnetDecoder m_decoder;
    QByteArray m_arrived;
    QByteArray m_dropped;
    QByteArray m_unreadAtFailure;
    qint64 m_connectTookMs = 0;
    double m_connectRoundTripMs = 0; // the connection's handshake, a round trip
    // A telnet server's own round trip: from the telegram to its answer to the TIMING-MARK
    // sent right behind it, the server's delay in taking the telegram included.
    QElapsedTimer m_markSent; // valid while the answer is outstanding
    std::optional<double> m_markRoundTripMs;
    bool m_marksUnanswered = false; // a server that answers none is sent no more
    TelnetOptions m_options;
    LineConfirmations m_lineConfirmations;
    bool m_purging = false;
    bool m_serverSpoke = false;
    bool m_spokeTelnet = false;      // its first byte was telnet's IAC
    bool m_purgeUnconfirmed = false; // seen once: not waited for again
    bool m_hungUpSilently = false;   // the last set-up ended so
    bool m_speaksTelnet = false;     // a socket:// port whose server negotiates telnet
    bool m_flowHeld = false;         // the server suspended what we send
    bool m_settingUp = false;        // inside OpenPort, where a stop ends the waits
    bool m_refusedAfterOpen = false;
    QSet<Note> m_said;
    ReplyClock m_replyClock;
};
