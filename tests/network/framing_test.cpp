/*
 * Checks the network layer's parsing and framing on literal strings and byte arrays, with no
 * socket or device. URLs go through netAddressOf and back out through url(). Telnet bytes go
 * through a TelnetDecoder, whose events eventsOf turns into short strings so that a whole sequence
 * can be compared at once. A decoder keeps its state from one feed to the next, and the tests rely
 * on this for split commands and for the running cutShort count. The last test turns settings into
 * request payloads and matches replies back to them by list index.
 */
#include "network/comportcontrol.h"
#include "network/netaddress.h"
#include "network/telnetstream.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(NetAddress, TheTwoFormsAreReadAsPyserialWritesThemAndNothingElse)
{
    using P = NetAddress::Protocol;
    // In rows with read false the fields after it are fillers that are never compared.
    const struct
    {
        const char *given;
        bool read;
        P protocol;
        const char *host;
        quint16 port;
        // What url() must write back: the scheme in lower case, and the brackets of an IPv6 host,
        // which host itself lacks, put on again.
        const char *url;
    } rows[] = {
        {"rfc2217://bench7:3333", true, P::Rfc2217, "bench7", 3333, "rfc2217://bench7:3333"},
        {"socket://10.0.0.9:4001", true, P::Raw, "10.0.0.9", 4001, "socket://10.0.0.9:4001"},
        {"RFC2217://[::1]:65535", true, P::Rfc2217, "::1", 65535, "rfc2217://[::1]:65535"},
        {"socket://[fe80::1%eth0]:1", true, P::Raw, "fe80::1%eth0", 1, "socket://[fe80::1%eth0]:1"},
        {"rfc2217://bench7", false, P::Raw, "", 0, ""},
        {"rfc2217://bench7:0", false, P::Raw, "", 0, ""},
        {"rfc2217://bench7:65536", false, P::Raw, "", 0, ""},
        {"rfc2217://bench7:+33", false, P::Raw, "", 0, ""},
        {"rfc2217://bench7: 80", false, P::Raw, "", 0, ""},
        {"rfc2217://bench7:80 ", false, P::Raw, "", 0, ""},
        {"rfc2217://user@bench7:3333", false, P::Raw, "", 0, ""},
        {"rfc2217://:3333", false, P::Raw, "", 0, ""},
        {"rfc2217://::1:3333", false, P::Raw, "", 0, ""},
        {"rfc2217://[::1]3333", false, P::Raw, "", 0, ""},
        {"rfc2217://[bench7]:3333", false, P::Raw, "", 0, ""},
        {"rfc2217://be nch:3333", false, P::Raw, "", 0, ""},
        {"rfc2217://bench7:3333/x", false, P::Raw, "", 0, ""},
        {"telnet://bench7:3333", false, P::Raw, "", 0, ""},
        {"/dev/ttyUSB0", false, P::Raw, "", 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.given);
        const auto address = netAddressOf(row.given);
        // A mismatch here ends the whole test, so the rows after it are not tried.
        ASSERT_EQ(bool(address), row.read);
        if (!address)
            continue;
        EXPECT_EQ(int(address->protocol), int(row.protocol));
        EXPECT_EQ(address->host, QString(row.host));
        EXPECT_EQ(address->port, row.port);
        EXPECT_EQ(address->url(), QString(row.url));
    }
    EXPECT_TRUE(looksLikeNetAddress("telnet://bench7:3333")) << "refused as a URL, not a device";
    EXPECT_FALSE(looksLikeNetAddress("/dev/ttyUSB0"));
}

// The events of a stream, written out: "data:AB", "do:44", "sb:44:0a0b".
QStringList eventsOf(TelnetDecoder &decoder, const QByteArray &bytes)
{
    // A feed that completes nothing gives an empty list, which is how the tests see bytes held
    // back or dropped.
    QStringList out;
    for (const TelnetEvent &e : decoder.feed(bytes)) {
        switch (e.kind) {
        case TelnetEvent::Kind::Data:
            out << "data:" + QString::fromLatin1(e.payload.toHex());
            break;
        case TelnetEvent::Kind::Command: {
            const char *verb = e.verb == Telnet::DO     ? "do"
                               : e.verb == Telnet::DONT ? "dont"
                               : e.verb == Telnet::WILL ? "will"
                                                        : "wont";
            out << QString("%1:%2").arg(verb).arg(e.option);
            break;
        }
        case TelnetEvent::Kind::Subnegotiation:
            out << QString("sb:%1:%2").arg(e.option).arg(QString::fromLatin1(e.payload.toHex()));
            break;
        }
    }
    return out;
}

TEST(TelnetDecoder, DataCommandsAndSubnegotiationsComeOutInTheirOrderHoweverTheStreamIsCut)
{
    // 0x41, an escaped 0xff, DO 44, SB 44 (101, 00 00 25 80 with an escaped ff inside) SE, 0x42
    const QByteArray stream = QByteArray::fromHex("41ffff"
                                                  "fffd2c"
                                                  "fffa2c65ffff002580fff0"
                                                  "42");
    // The escaped pair ff ff comes out as one ff and joins the 41 before it, so a single feed
    // gives one data event, 41ff.
    const QStringList whole = {"data:41ff", "do:44", "sb:44:65ff002580", "data:42"};
    TelnetDecoder once;
    EXPECT_EQ(eventsOf(once, stream), whole);
    // Byte by byte, every command split across reads: the same events, the data in pieces.
    TelnetDecoder bytewise;
    // One decoder must take all the bytes, since the state between calls is what is tested. The
    // first ff gives no event; only the second shows it to be data, hence data:ff on its own. The
    // subnegotiation still comes out in one piece, at its closing f0.
    QStringList pieces;
    for (char c : stream)
        pieces += eventsOf(bytewise, QByteArray(1, c));
    EXPECT_EQ(pieces, QStringList({"data:41", "data:ff", "do:44", "sb:44:65ff002580", "data:42"}));
}

TEST(TelnetDecoder, WhatABrokenOrFloodingPeerSendsIsCutShortAndNeverHeld)
{
    TelnetDecoder decoder;
    // A subnegotiation that never ends within the bound, then one broken by another command.
    QByteArray endless = QByteArray::fromHex("fffa2c");
    endless += QByteArray(100000, 'x');
    endless += QByteArray::fromHex("fff0");
    // Neither the 100000 bytes nor the closing ff f0 may leak out as data.
    EXPECT_EQ(eventsOf(decoder, endless), QStringList());
    EXPECT_EQ(eventsOf(decoder, QByteArray::fromHex("fffa2c0afffd2c41")), QStringList({"data:41"}))
        << "IAC DO inside a subnegotiation ends it, and goes with it, its option byte too";
    // The same decoder took both broken subnegotiations, so the count is one for each.
    EXPECT_EQ(decoder.cutShort(), 2);
    // Commands that carry nothing for us (NOP, GA) vanish from the data.
    EXPECT_EQ(eventsOf(decoder, QByteArray::fromHex("41fff1fff942")), QStringList({"data:4142"}));
}

TEST(TelnetFraming, OnlyTheEscapeByteIsDoubled)
{
    EXPECT_EQ(Telnet::escaped(QByteArray::fromHex("00ff0dff")),
              QByteArray::fromHex("00ffff0dffff"));
    // The ff in the payload is doubled, while those of the opening ff fa and the closing ff f0
    // stay single.
    EXPECT_EQ(Telnet::subnegotiation(44, QByteArray::fromHex("01ff")),
              QByteArray::fromHex("fffa2c01fffffff0"));
}

TEST(ComPortControl, TheToolsSettingsBecomeSevenRequestsAndEachReplyFindsItsOwn)
{
    const QList<LineRequest> requests = lineRequestsFor(TComSettings());
    QStringList payloads;
    // The first byte is the command and the rest its value, high byte first: 00002580 is 9600. The
    // last three requests share command 05 and differ only in value.
    for (const LineRequest &r : requests)
        payloads << QString::fromLatin1(r.payload().toHex());
    // 9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow control, DTR off, RTS off.
    EXPECT_EQ(payloads,
              QStringList({"0100002580", "0208", "0301", "0401", "0501", "0509", "050c"}));
    const struct
    {
        const char *reply;
        // Index into requests, or nullopt when the reply belongs to none of them.
        std::optional<qsizetype> answers;
    } rows[] = {
        {"6500004b00", 0}, // 19200 where 9600 was asked: still the speed's reply
        {"6608", 1},
        {"6703", 2},
        {"6801", 3},
        {"6903", 4},
        {"6908", 5},
        {"690b", 6},
        {"6a00", std::nullopt}, // a notification, no reply
        {"69", std::nullopt},
        {"", std::nullopt},
    };
    // A reply's code is the request's plus 100, so 0x65 (101) answers 01. For 0x69 the value has
    // to choose among the three 05 requests: 08 finds the one that sent 09, and 0b the one that
    // sent 0c, although the values differ. A bare 69 has no value to choose by and matches
    // nothing.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(answeredRequest(requests, QByteArray::fromHex(row.reply)), row.answers);
    }
    // settingText takes the value without its command byte: 0x4b00 is 19200.
    EXPECT_EQ(settingText(LineRequest::Setting::Rate, QByteArray::fromHex("00004b00")),
              QString("19200 bit/s"));
    EXPECT_EQ(settingText(LineRequest::Setting::FlowControl, QByteArray::fromHex("03")),
              QString("hardware flow control"));
}

} // namespace
