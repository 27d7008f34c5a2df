// protokoll-cli through every server a lab runs in front of a serial line: each started by the
// test on 127.0.0.1, serving a pseudo-terminal where the simulated device plays. The result
// lines are the local line's, the escape byte goes both ways, and a server that never
// confirms a purge (gensiot) holds no command up.

#include "support/lineservers.h"
#include "support/processes.h"
#include "support/qtprinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Kind = LineServer::Kind;

} // namespace

// Read in a failure by the server's name.
void PrintTo(Kind kind, std::ostream *out)
{
    *out << LineServer::name(kind).toStdString();
}

namespace {

QStringList everyButton()
{
    QStringList presses;
    for (const char *button :
         {"Btn_11", "Btn_12", "Btn_13", "Btn_14", "Btn_15", "Btn_16", "Btn_17", "Btn_21", "Btn_22",
          "Btn_23", "Btn_24", "Btn_25", "Btn_26", "Btn_27", "Btn_CL01", "Btn_CL02", "Btn_CL03"})
        presses << "-b" << button;
    return presses;
}

class EveryServer : public ::testing::TestWithParam<Kind>
{
protected:
    ScratchRuntime runtime;

    void SetUp() override
    {
        if (const QString missing = LineServer::missing(GetParam()); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(runtime.activate());
    }
};

TEST_P(EveryServer, GivesEveryButtonsResultLineAsTheLocalLineAndTheEscapeByteBothWays)
{
    const QString link = runtime.portPath();
    SimProcess sim(link, {"--reply", "\\xffAB\\xff=\\xff\\x00+1\\xff"});
    ASSERT_TRUE(sim.started());
    const CliRun local = runCli(QStringList{"--port", link} + everyButton());
    ASSERT_EQ(local.status, 0) << local.err.toStdString();
    ASSERT_EQ(local.out.count(u'\n'), 17);

    LineServer server(GetParam(), link);
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    SCOPED_TRACE(server.url().toStdString());
    const CliRun remote = runCli(QStringList{"--port", server.url()} + everyButton());
    EXPECT_EQ(remote.status, 0) << remote.err.toStdString() << server.log().toStdString();
    EXPECT_EQ(remote.out, local.out);
    // A server that never confirms the discard of a command (CL01 to CL03) is said once.
    EXPECT_LE(remote.err.count("did not confirm the purge"), 1) << remote.err.toStdString();

    ASSERT_TRUE(server.ready()) << server.log().toStdString();
    const CliRun escape = runCli({"--port", server.url(), "--send", "\\xffAB\\xff", "--log", "-"});
    EXPECT_EQ(escape.status, 0) << escape.err.toStdString() << server.log().toStdString();
    EXPECT_TRUE(escape.out.contains(",FF 00 2B 31 FF,")) << escape.out.toStdString();
    EXPECT_EQ(sim.telegrams().count("\\xffAB\\xff"), 1) << sim.telegrams().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(OnLoopback, EveryServer,
                         ::testing::Values(Kind::Ser2NetTelnet, Kind::Ser2NetRaw, Kind::Gensiot,
                                           Kind::PySerial, Kind::Socat),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             QString name = LineServer::name(info.param);
                             name.remove(QRegularExpression("[^A-Za-z0-9]"));
                             return name.toStdString();
                         });

} // namespace
