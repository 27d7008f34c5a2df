#include "scriptedserver.h"

#include "exchange/exchange.h"
#include "exchange/resultrecorder.h"
#include "link/ecomport.h"
#include "network/networkport.h"

#include "support/qtprinters.h"
#include "support/tcpports.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Peer = ScriptedServer::Peer;

std::unique_ptr<NetworkPort> portTo(const ScriptedServer &server, QStringList *notes = nullptr)
{
    auto port = std::make_unique<NetworkPort>(
        *netAddressOf(QString("rfc2217://127.0.0.1:%1").arg(server.port())));
    port->setConnectTimeoutMs(500);
    if (notes)
        port->setNoteHandler([notes](const QString &text) { *notes << text; });
    return port;
}

// The error an open throws, as the error box would show it: message, then detail.
QString openFailure(NetworkPort &port)
{
    try {
        port.OpenPort();
    } catch (const EComPort &e) {
        return e.message() + u'\n' + e.detail();
    }
    return QStringLiteral("opened");
}

// Confirms every setting as asked but DTR and RTS, as ser2net does on a pseudo-terminal.
void confirmAsAsked(Peer &peer)
{
    for (const QByteArray &request : std::as_const(peer.requests)) {
        if (request != QByteArray::fromHex("0509") && request != QByteArray::fromHex("050c"))
            peer.reply(request);
    }
}

// A listener of the test's on 127.0.0.1 that takes no connection: with its queue full, the
// kernel drops every further SYN, and a connection waits until its time runs out.
struct FullListener : LoopbackListener
{
    int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    FullListener()
        : LoopbackListener(0)
    {
        // The one connection a queue of none still holds.
        const sockaddr_in address = loopback(port);
        ::connect(queued, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    ~FullListener() { ::close(queued); }
};

TEST(NetworkPortOpen, EachWayAConnectionFailsHasItsOwnCode)
{
    FullListener full;
    quint16 nobody = 0;
    {
        LoopbackListener gone; // a port that was free a moment ago, and is again
        nobody = gone.port;
    }
    const struct
    {
        const char *meaning;
        QString url;
        QString failure;
    } rows[] = {
        {"nothing serves the port", QString("rfc2217://127.0.0.1:%1").arg(nobody),
         QString("Unable to open com port (win error code: 10061)\n127.0.0.1:%1: the connection "
                 "was refused: nothing serves that port")
             .arg(nobody)},
        {"no answer to the connection", QString("socket://127.0.0.1:%1").arg(full.port),
         QString("Unable to open com port (win error code: 10060)\n127.0.0.1:%1: no connection "
                 "within 300 ms")
             .arg(full.port)},
        // The resolver's word; a resolver that does not answer in time gives the time-out's.
        {"a host that does not exist", "rfc2217://no-such-host.invalid:3333",
         "Unable to open com port (win error code: 11001)\nno-such-host.invalid:3333: no such "
         "host"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        NetworkPort port(*netAddressOf(row.url));
        port.setConnectTimeoutMs(300);
        const QString failure = openFailure(port);
        if (failure.contains("10060") && row.failure.contains("11001")) {
            std::printf("the resolver did not answer within 300 ms: %s\n", qPrintable(failure));
            continue;
        }
        EXPECT_EQ(failure, row.failure);
    }
}

TEST(NetworkPortSetUp, AServerThatSetsTheLineOtherwiseOrNotAtAllIsTheOpensFailure)
{
    const struct
    {
        const char *meaning;
        ScriptedServer::Script script;
        QString failure;
    } rows[] = {
        {"a speed the server would not take",
         [](Peer &peer) {
             if (!takeSetUp(peer))
                 return;
             for (const QByteArray &request : std::as_const(peer.requests))
                 peer.reply(request.startsWith('\x01') ? QByteArray::fromHex("0100004b00")
                                                       : request);
             peer.read(300);
         },
         "SetCommState function failed (win error code: 87)\n127.0.0.1:%1: the server set "
         "19200 bit/s where we asked for 9600 bit/s"},
        {"parity, with the rest confirmed",
         [](Peer &peer) {
             if (!takeSetUp(peer))
                 return;
             for (const QByteArray &request : std::as_const(peer.requests))
                 peer.reply(request.startsWith('\x03') ? QByteArray::fromHex("0303") : request);
             peer.read(300);
         },
         "SetCommState function failed (win error code: 87)\n127.0.0.1:%1: the server set "
         "even parity where we asked for no parity"},
        {"confirmations that never come",
         [](Peer &peer) {
             if (takeSetUp(peer))
                 peer.read(1000);
         },
         "SetCommState function failed (win error code: 31)\n127.0.0.1:%1: the server did not "
         "confirm the speed, data size, parity, stop bits, flow control within 500 ms"},
        {"a server that refuses the COM-PORT-OPTION",
         [](Peer &peer) {
             peer.waitFor([](const TelnetEvent &e) { return e.option == Telnet::kComPortOption; });
             peer.send(Telnet::command(Telnet::DONT, Telnet::kComPortOption));
             peer.read(300);
         },
         "Unable to open com port (win error code: 31)\n127.0.0.1:%1: the server does not set "
         "the line (it refused the COM-PORT-OPTION); serve it with telnet(rfc2217), or use "
         "socket://"},
        {"a server that says it is busy and hangs up",
         [](Peer &peer) {
             peer.read(300);
             peer.send("Device open failure: Object was already in use\r\n");
         },
         "Unable to open com port (win error code: 5)\n127.0.0.1:%1: the server hung up: "
         "Device open failure: Object was already in use"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        ScriptedServer server(row.script);
        const auto owned = portTo(server);
        NetworkPort &port = *owned;
        EXPECT_EQ(openFailure(port), row.failure.arg(server.port()));
        EXPECT_FALSE(port.Connected());
    }
}

TEST(NetworkPortSetUp, EachOptionIsAskedOnceAndNeitherARefusalNorAnAgreementIsAnswered)
{
    using namespace Telnet;
    QStringList said; // the client's commands, as "verb option"; read once the server stopped
    {
        ScriptedServer server([&said](Peer &peer) {
            QStringList commands;
            const auto note = [&](const TelnetEvent &e) {
                if (e.kind == TelnetEvent::Kind::Command)
                    commands << QString("%1 %2").arg(quint8(e.verb)).arg(e.option);
            };
            if (!peer.waitFor([&](const TelnetEvent &e) {
                    note(e);
                    return e.kind == TelnetEvent::Kind::Command && e.verb == WILL &&
                           e.option == kComPortOption;
                }))
                return;
            // Our BINARY refused, our SUPPRESS-GO-AHEAD agreed to twice over, the line set.
            peer.send(command(DONT, kBinary) + command(DO, kSuppressGoAhead) +
                      command(DO, kSuppressGoAhead) + command(DO, kComPortOption));
            peer.waitFor([&](const TelnetEvent &e) {
                note(e);
                return peer.requests.size() >= 7;
            });
            confirmAsAsked(peer);
            peer.waitFor(
                [&](const TelnetEvent &e) {
                    note(e);
                    return false;
                },
                300);
            said = commands;
        });
        const auto port = portTo(server);
        EXPECT_EQ(openFailure(*port), "opened");
        port->ClosePort();
    }
    const auto as = [](char verb, quint8 option) {
        return QString("%1 %2").arg(quint8(verb)).arg(option);
    };
    // The answer to the server's own offer on connecting, then each request once.
    EXPECT_EQ(said, QStringList({as(DO, kSuppressGoAhead), as(WILL, kBinary), as(DO, kBinary),
                                 as(WILL, kSuppressGoAhead), as(WILL, kComPortOption)}));
}

TEST(NetworkPortSetUp, UnconfirmedModemLinesAreSaidOnceAndTheExchangeCarriesTheEscapeByte)
{
    QList<QByteArray> heard; // by the server, a connection each; read once it has stopped
    QStringList notes;
    {
        ScriptedServer server([&heard](Peer &peer) {
            if (!takeSetUp(peer))
                return;
            confirmAsAsked(peer);
            // The telegram, then an answer holding the escape byte.
            if (peer.waitFor([&](const TelnetEvent &) { return peer.heard.size() >= 3; }))
                peer.send(Telnet::escaped(QByteArray::fromHex("34ff32")));
            peer.read(300);
            heard << peer.heard;
        });
        const auto owned = portTo(server, &notes);
        NetworkPort &port = *owned;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(openFailure(port), "opened");
            port.WriteText(QByteArray::fromHex("ff0dff"));
            QByteArray answer;
            QElapsedTimer clock;
            clock.start();
            while (answer.size() < 3 && clock.elapsed() < 2000) {
                port.WaitingCount();
                answer += port.ReadWaiting(3 - int(answer.size()));
            }
            EXPECT_EQ(answer, QByteArray::fromHex("34ff32"));
            ASSERT_TRUE(port.replyTiming().lastByteMs);
            EXPECT_GE(*port.replyTiming().lastByteMs, 0.0);
            port.ClosePort();
        }
        EXPECT_EQ(server.connections(), 2);
    }
    EXPECT_EQ(heard, QList<QByteArray>(2, QByteArray::fromHex("ff0dff")));
    ASSERT_EQ(notes.size(), 1) << "said once for the run";
    EXPECT_TRUE(notes[0].contains("did not confirm DTR and RTS off"));
}

TEST(NetworkPortExchange, AServerStalledInASubnegotiationIsSaidSoNotAsMissingModemLines)
{
    QStringList notes;
    ScriptedServer server([](Peer &peer) {
        if (!takeSetUp(peer))
            return;
        confirmAsAsked(peer);
        // A subnegotiation begun and never ended, then the device's answer, which it swallows.
        if (peer.waitFor([&](const TelnetEvent &) { return peer.heard.size() >= 4; })) {
            peer.send(QByteArray::fromHex("fffa2c") + "+021.47");
        }
        peer.read(500);
    });
    const auto owned = portTo(server, &notes);
    NetworkPort &port = *owned;
    ASSERT_EQ(openFailure(port), "opened");
    port.WriteText("FR11");
    QThread::msleep(150);
    EXPECT_EQ(port.WaitingCount(), 0) << "the subnegotiation's bytes came as an answer";
    port.ClosePort();
    ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
    EXPECT_TRUE(notes[0].contains("stopped in the middle of a subnegotiation"))
        << notes[0].toStdString();
}

// A raw TCP server of the test's own, as socket:// reaches one: the script plays one
// connection on a thread of its own.
struct RawServer
{
    LoopbackListener listening;
    std::thread thread;

    explicit RawServer(std::function<void(int client)> script)
        : thread([this, script = std::move(script)] {
            const int client = ::accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            script(client);
            ::close(client);
        })
    {}
    ~RawServer()
    {
        ::shutdown(listening.fd, SHUT_RDWR);
        thread.join();
    }
    QString url() const { return QString("socket://127.0.0.1:%1").arg(listening.port); }

    // Reads until count bytes came, or the client went.
    static QByteArray hear(int client, qsizetype count)
    {
        QByteArray heard;
        char buffer[256];
        while (heard.size() < count) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            heard.append(buffer, n);
        }
        return heard;
    }
    static void say(int client, const QByteArray &bytes)
    {
        (void)::write(client, bytes.constData(), size_t(bytes.size()));
    }
};

// Pumps the port until count bytes wait, or two seconds passed.
QByteArray answerOf(NetworkPort &port, int count)
{
    QElapsedTimer clock;
    clock.start();
    while (port.WaitingCount() < count && clock.elapsed() < 2000)
        QThread::msleep(2);
    return port.ReadWaiting(port.WaitingCount());
}

TEST(NetworkPortRaw, ALaterAnswerThatBeginsAsTelnetDoesIsStillTheDevicesAnswer)
{
    RawServer server([](int client) {
        RawServer::hear(client, 4);
        RawServer::say(client, "42");
        RawServer::hear(client, 4);
        RawServer::say(client, QByteArray::fromHex("fffb01"));
        RawServer::hear(client, 1);
    });
    NetworkPort port(*netAddressOf(server.url()));
    ASSERT_EQ(openFailure(port), "opened");
    port.WriteText("FR11");
    EXPECT_EQ(answerOf(port, 2), QByteArray("42"));
    port.WriteText("FR12");
    EXPECT_EQ(answerOf(port, 3), QByteArray::fromHex("fffb01"))
        << "the port took the device's bytes for a telnet server's";
    port.ClosePort();
}

TEST(NetworkPortRaw, WordsTheServerSaidBeforeTheExchangeStayWithTheBreakThatFollows)
{
    // A server's words before it hangs up; the discard of a command request finds nothing
    // more.
    RawServer server([](int client) {
        RawServer::say(client, "bench7: line taken back for maintenance\r\n");
        RawServer::hear(client, 4);
    });
    NetworkPort port(*netAddressOf(server.url()));
    ASSERT_EQ(openFailure(port), "opened");
    port.DiscardInput();
    port.WriteText("CL01");
    QString failure;
    QElapsedTimer clock;
    clock.start();
    while (failure.isEmpty() && clock.elapsed() < 2000) {
        try {
            port.WaitingCount();
            QThread::msleep(5);
        } catch (const EComPort &e) {
            failure = e.detail();
        }
    }
    EXPECT_TRUE(failure.contains("the connection broke")) << failure.toStdString();
    EXPECT_TRUE(failure.contains("(bench7: line taken back for maintenance)"))
        << failure.toStdString();
}

TEST(NetworkPortRaw, WordsThatTurnThePressAwayAreARefusalHoweverLateTheyCome)
{
    // A busy server says "in use" only after the look for its refusal has ended: the press is
    // then turned away as its open would have been, code 5, not shown as the device's answer.
    RawServer server([](int client) {
        QThread::msleep(50);
        RawServer::say(client, "Port already in use\r\n");
    });
    NetworkPort port(*netAddressOf(server.url()));
    ResultRecorder shown;
    Exchange exchange(port, shown);
    // Long enough for the words to come within it on a busy machine too.
    exchange.setAnswerWaitMs(1000);
    const ExchangeRecord record = exchange.record(QByteArray("FR11"), false);
    ASSERT_EQ(record.outcome, Outcome::OpenFailure) << record.line.displayText().toStdString();
    EXPECT_EQ(record.openFailure->message, QString("Unable to open com port (win error code: 5)"));
    EXPECT_TRUE(record.openFailure->detail.contains("Port already in use"))
        << record.openFailure->detail.toStdString();
    EXPECT_FALSE(port.Connected());
}

TEST(NetworkPortRaw, ReplyTimesCountFromTheTelegramsLineTimeAfterTheWrite)
{
    // The write hands the bytes to the kernel at once; the device hears the telegram's last
    // bit its line time (4.17 ms) later, and the times count from there.
    RawServer server([](int client) {
        RawServer::hear(client, 4);
        QThread::msleep(10);
        RawServer::say(client, "4");
        RawServer::hear(client, 1);
    });
    NetworkPort port(*netAddressOf(server.url()));
    ASSERT_EQ(openFailure(port), "opened");
    QElapsedTimer outside;
    outside.start();
    port.WriteText("FR11");
    EXPECT_EQ(answerOf(port, 1), QByteArray("4"));
    const double outsideMs = double(outside.nsecsElapsed()) / 1e6;
    ASSERT_TRUE(port.replyTiming().firstByteMs);
    EXPECT_LE(*port.replyTiming().firstByteMs, outsideMs - 4 * 10 * 1000.0 / 9600)
        << "the times count from the write, not from the telegram's last bit";
    port.ClosePort();
}

TEST(NetworkPortExchange, AServerSlowToTakeTheTelegramIsWaitedForByItsAnswerToTheMark)
{
    // The server takes the telegram 150 ms late, as a busy ser2net does, and says so by
    // answering the TIMING-MARK behind it only then; the device answers at once.
    ScriptedServer server([](Peer &peer) {
        if (!takeSetUp(peer))
            return;
        confirmAsAsked(peer);
        const bool marked = peer.waitFor([](const TelnetEvent &event) {
            return event.kind == TelnetEvent::Kind::Command && event.verb == Telnet::DO &&
                   event.option == Telnet::kTimingMark;
        });
        if (!marked)
            return;
        QThread::msleep(150);
        peer.send(Telnet::command(Telnet::WONT, Telnet::kTimingMark) + "+021.47");
        peer.read(500);
    });
    const auto owned = portTo(server);
    ResultRecorder shown;
    Exchange exchange(*owned, shown);
    const ExchangeRecord record = exchange.record(QByteArray("FR11"), false);
    ASSERT_EQ(record.outcome, Outcome::Answer) << record.line.displayText().toStdString();
    EXPECT_EQ(record.line.answerBytes(), QByteArray("+021.47"));
    ASSERT_TRUE(record.line.timing().roundTripMs);
    EXPECT_GE(*record.line.timing().roundTripMs, 150.0) << "the server's delay was not measured";
}

TEST(NetworkPortExchange, APurgeDropsWhatTheServerForwardedBeforeItsConfirmation)
{
    ScriptedServer server([](Peer &peer) {
        if (!takeSetUp(peer))
            return;
        for (const QByteArray &request : std::as_const(peer.requests))
            peer.reply(request);
        if (!peer.waitFor([](const TelnetEvent &e) {
                return e.kind == TelnetEvent::Kind::Subnegotiation && e.payload == "\x0c\x01";
            }))
            return;
        // Already on its way when the purge came; then the confirmation, then the answer.
        peer.send("old");
        peer.send(Telnet::subnegotiation(Telnet::kComPortOption, "\x70\x01"));
        peer.send("new");
        peer.read(500);
    });
    const auto owned = portTo(server);
    NetworkPort &port = *owned;
    ASSERT_EQ(openFailure(port), "opened");
    port.DiscardInput();
    QByteArray kept;
    QElapsedTimer clock;
    clock.start();
    while (kept.size() < 3 && clock.elapsed() < 2000) {
        port.WaitingCount();
        kept += port.ReadWaiting(16);
    }
    EXPECT_EQ(kept, QByteArray("new"));
}

TEST(NetworkPortExchange, APurgeTheServerNeverConfirmsIsSaidOnceAndTheExchangesGoOn)
{
    // As gensio's accepter does: every setting confirmed, a purge never.
    ScriptedServer server([](Peer &peer) {
        if (!takeSetUp(peer))
            return;
        for (const QByteArray &request : std::as_const(peer.requests))
            peer.reply(request);
        for (int purge = 0; purge < 2; ++purge) {
            // The purge comes first and is never answered; the device answers the command once
            // it hears it.
            if (!peer.waitFor([](const TelnetEvent &e) {
                    return e.kind == TelnetEvent::Kind::Data && e.payload.contains("CL01");
                }))
                return;
            peer.send("OK");
        }
        peer.read(500);
    });
    QStringList notes;
    const auto owned = portTo(server, &notes);
    NetworkPort &port = *owned;
    ASSERT_EQ(openFailure(port), "opened");
    for (int purge = 0; purge < 2; ++purge) {
        SCOPED_TRACE(purge);
        EXPECT_NO_THROW(port.DiscardInput());
        port.WriteText("CL01");
        QByteArray kept;
        QElapsedTimer clock;
        clock.start();
        while (kept.size() < 2 && clock.elapsed() < 2000) {
            port.WaitingCount();
            kept += port.ReadWaiting(16);
        }
        EXPECT_EQ(kept, QByteArray("OK")) << "what came after the purge was dropped";
    }
    EXPECT_EQ(notes.filter("did not confirm the purge").size(), 1)
        << notes.join('\n').toStdString();
}

TEST(NetworkPortExchange, ATelegramWaitsWhileTheServerHoldsTheFlowAndNotPastTheWritesTime)
{
    using namespace Telnet;
    const QByteArray suspend = subnegotiation(kComPortOption, QByteArray(1, char(108)));
    const QByteArray resume = subnegotiation(kComPortOption, QByteArray(1, char(109)));
    for (const bool resumes : {true, false}) {
        SCOPED_TRACE(resumes ? "resumed" : "held");
        QByteArray heard; // the telegram as the server heard it; read once it has stopped
        {
            ScriptedServer server([&](Peer &peer) {
                if (!takeSetUp(peer))
                    return;
                for (const QByteArray &request : std::as_const(peer.requests))
                    peer.reply(request);
                peer.send(suspend);
                if (resumes) {
                    peer.read(100); // nothing may come meanwhile
                    heard = peer.heard + '|';
                    peer.send(resume);
                }
                peer.read(resumes ? 300 : 1500);
                heard += peer.heard;
            });
            const auto port = portTo(server);
            ASSERT_EQ(openFailure(*port), "opened");
            // The suspension is on its way before the telegram.
            QThread::msleep(50);
            QString failure;
            try {
                port->WriteText("FR11");
            } catch (const EComPort &e) {
                failure = e.message() + u'\n' + e.detail();
            }
            if (resumes) {
                EXPECT_EQ(failure, QString()) << failure.toStdString();
            } else {
                EXPECT_TRUE(failure.startsWith("WriteFile function failed (win error code: 31)"))
                    << failure.toStdString();
                EXPECT_TRUE(failure.contains("held the line's flow (FLOWCONTROL-SUSPEND)"))
                    << failure.toStdString();
            }
            port->ClosePort();
        }
        // Before the resume nothing, after it the telegram; held, never.
        EXPECT_EQ(heard, resumes ? QByteArray("|FR11") : QByteArray());
    }
}

TEST(NetworkPortExchange, AFloodOrGarbageIsBoundedAndAHangUpIsTheExchangesFailure)
{
    ScriptedServer server([](Peer &peer) {
        if (!takeSetUp(peer))
            return;
        for (const QByteArray &request : std::as_const(peer.requests))
            peer.reply(request);
        // Ten megabytes of data mixed with broken commands, then the line goes.
        QByteArray junk;
        for (int i = 0; i < 4096; ++i)
            junk += char((i * 7919) % 251);
        junk += QByteArray::fromHex("fffa2cfffd");
        for (int i = 0; i < 2500; ++i)
            peer.send(junk);
    });
    QStringList notes;
    const auto owned = portTo(server, &notes);
    NetworkPort &port = *owned;
    ASSERT_EQ(openFailure(port), "opened");
    port.WriteText("FR11");
    QString failure;
    QElapsedTimer clock;
    clock.start();
    while (failure.isEmpty() && clock.elapsed() < 10000) {
        try {
            EXPECT_LE(port.WaitingCount(), NetworkPort::kMostWaiting);
        } catch (const EComPort &e) {
            failure = e.message();
        }
    }
    EXPECT_TRUE(failure.startsWith("ClearCommError function failed")) << failure.toStdString();
    EXPECT_FALSE(port.Connected()) << "the next exchange opens afresh";
    // What came before the hang-up is kept for the record, as much as is held.
    EXPECT_GT(port.unreadAtFailure().size(), 0);
    EXPECT_LE(port.unreadAtFailure().size(), NetworkPort::kMostWaiting);
    EXPECT_EQ(notes.filter("sent more than 65536 bytes in one exchange").size(), 1)
        << notes.join(u'\n').toStdString();
}

} // namespace
