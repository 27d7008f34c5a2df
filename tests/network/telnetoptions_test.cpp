/*
 * Plays the server's side of a telnet negotiation by hand, without a socket, and compares the
 * bytes that would go out. TelnetOptions is fed one command at a time and returns the reply to
 * send, or nothing, so what it remembers from earlier commands decides each later answer.
 * LineConfirmations is asked for a whole set of line settings at once, then fed replies that
 * strike settings off its unconfirmed list. The two objects never meet here; they share just the
 * COM port option, which one negotiates and the other wraps its requests in.
 */
#include "network/lineconfirmations.h"
#include "network/telnetoptions.h"
#include "network/telnetstream.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

using namespace Telnet;

constexpr quint8 kEcho = 1;
constexpr quint8 kTerminalType = 24;

// One command from the server and the exact bytes expected back; an empty answer means that
// nothing may be sent.
struct Said
{
    char verb;
    quint8 option;
    QByteArray answer; // what it is answered with
};

// Two ends that acknowledge every command, even one that changes nothing, would answer each other
// for ever. So most rows repeat a command: the first DO for binary gets a WILL, the second gets
// silence.
TEST(TelnetOptions, EachCommandGetsTheAnswerRfc1143GivesAndNoneLoops)
{
    const struct
    {
        const char *meaning;
        QList<std::pair<char, quint8>> asked; // by us, before the server speaks
        QList<Said> said;
    } rows[] = {
        {"a mode of ours the server asks for is agreed once",
         {},
         {{DO, kBinary, command(WILL, kBinary)}, {DO, kBinary, {}}}},
        {"the server's answer to our request is not answered again",
         {{WILL, kBinary}, {DO, kSuppressGoAhead}},
         {{DO, kBinary, {}}, {WILL, kSuppressGoAhead, {}}}},
        {"an echo is refused, and only once",
         {},
         {{WILL, kEcho, command(DONT, kEcho)}, {WILL, kEcho, {}}}},
        {"a mode we do not speak is refused, and only once",
         {},
         {{DO, kTerminalType, command(WONT, kTerminalType)}, {DO, kTerminalType, {}}}},
        {"a mode in force ended by the server is acknowledged once",
         {},
         {{DO, kBinary, command(WILL, kBinary)},
          {DONT, kBinary, command(WONT, kBinary)},
          {DONT, kBinary, {}}}},
        {"the server's own mode ended is acknowledged once",
         {},
         {{WILL, kSuppressGoAhead, command(DO, kSuppressGoAhead)},
          {WONT, kSuppressGoAhead, command(DONT, kSuppressGoAhead)},
          {WONT, kSuppressGoAhead, {}}}},
        {"a mode nobody asked for ended is not answered", {}, {{DONT, kBinary, {}}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // A fresh object for each row, since its memory must carry over between the commands of
        // one row but not into the next.
        TelnetOptions options;
        QByteArray requested;
        for (const auto &wanted : row.asked)
            requested += command(wanted.first, wanted.second);
        // Rows that ask for nothing expect empty bytes here too.
        EXPECT_EQ(options.request(row.asked), requested);
        EXPECT_EQ(options.request(row.asked), QByteArray()) << "asked twice";
        for (const Said &said : row.said)
            EXPECT_EQ(options.answer(said.verb, said.option), said.answer)
                << int(quint8(said.verb)) << " " << int(said.option);
    }
}

TEST(TelnetOptions, WhatIsInForceAndWhetherTheServerSetsTheLine)
{
    TelnetOptions options;
    // Three states: no value while the server has yet to decide, true after its DO, false after
    // its DONT.
    EXPECT_FALSE(options.serverSetsLine().has_value());
    EXPECT_EQ(options.request({{WILL, kComPortOption}}), command(WILL, kComPortOption));
    options.answer(DO, kComPortOption);
    EXPECT_EQ(options.serverSetsLine(), std::optional(true));
    EXPECT_TRUE(options.inForce(WILL, kComPortOption));
    options.answer(WILL, kBinary);
    // The verb names the side: DO is a mode the server performs, WILL one of ours, so binary can
    // be in force one way only.
    EXPECT_TRUE(options.inForce(DO, kBinary));
    EXPECT_FALSE(options.inForce(WILL, kBinary)) << "the server's mode is not ours";
    options.answer(WILL, kEcho);
    // The offer was refused, so it leaves no mode in force.
    EXPECT_FALSE(options.inForce(DO, kEcho));
    EXPECT_EQ(options.answer(DONT, kComPortOption), command(WONT, kComPortOption));
    EXPECT_EQ(options.serverSetsLine(), std::optional(false));
    EXPECT_FALSE(options.inForce(WILL, kComPortOption));
}

// The server's reply to a request: its command plus 100, and the value it set.
QByteArray replyTo(const LineRequest &request, const QByteArray &value)
{
    return char(request.command + ComPortControl::kServerReply) + value;
}

TEST(LineConfirmations, EverySettingIsAskedInOneAndEachReplyConfirmsItsOwn)
{
    const TComSettings settings;
    const QList<LineRequest> requests = lineRequestsFor(settings);
    LineConfirmations confirmations;
    EXPECT_FALSE(confirmations.asked());
    QByteArray expected;
    for (const LineRequest &request : requests)
        expected += subnegotiation(kComPortOption, request.payload());
    EXPECT_EQ(confirmations.ask(settings), expected);
    ASSERT_TRUE(confirmations.asked());

    QStringList allSettings;
    // The modem lines stay out of this list because modemLinesConfirmed() reports them separately.
    // The order of the requests matters, as the lists are compared whole.
    for (const LineRequest &request : requests) {
        if (!request.isModemLine())
            allSettings << settingName(request.setting);
    }
    EXPECT_EQ(confirmations.unconfirmedSettings(), allSettings);
    EXPECT_FALSE(confirmations.modemLinesConfirmed());
    // Every reply but the parity's, and a reply that answers nothing we asked.
    confirmations.take(QByteArray(1, char(ComPortControl::kServerReply + 99)));
    for (const LineRequest &request : requests) {
        if (request.setting != LineRequest::Setting::Parity)
            confirmations.take(replyTo(request, request.value));
    }
    EXPECT_EQ(confirmations.unconfirmedSettings(), QStringList{"parity"});
    EXPECT_TRUE(confirmations.modemLinesConfirmed());
    // A missing reply is not a differing one: parity is still open, yet nothing counts as set
    // otherwise.
    EXPECT_FALSE(confirmations.firstSetOtherwise().has_value());

    // The server sets even parity where none was asked for.
    const LineRequest &parity = *std::find_if(requests.begin(), requests.end(), [](const auto &r) {
        return r.setting == LineRequest::Setting::Parity;
    });
    const QByteArray even(1, char(3));
    // Were even parity the value asked for, the reply below would be a plain confirmation and the
    // checks after it would test nothing.
    ASSERT_NE(even, parity.value);
    confirmations.take(replyTo(parity, even));
    // A reply with another value still settles the request; the difference shows in
    // firstSetOtherwise() instead.
    EXPECT_TRUE(confirmations.unconfirmedSettings().isEmpty());
    const auto otherwise = confirmations.firstSetOtherwise();
    ASSERT_TRUE(otherwise.has_value());
    // The pair holds what the server set first, then what was asked for, both as text.
    EXPECT_EQ(otherwise->first, settingText(LineRequest::Setting::Parity, even));
    EXPECT_EQ(otherwise->second, settingText(LineRequest::Setting::Parity, parity.value));

    // Asked afresh, nothing is confirmed any more.
    confirmations.ask(settings);
    EXPECT_EQ(confirmations.unconfirmedSettings(), allSettings);
}

} // namespace
