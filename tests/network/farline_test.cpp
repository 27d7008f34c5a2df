// A bench far away: the simulated device behind ser2net in a network namespace of its own,
// 80 and 150 ms there and back from protokoll-cli's, through vde's wirefilter. The device has
// its 100 ms at the device at any distance: every answer whole, its times the device's, a
// good device passes its data sheet, and a line another client holds is refused with code 5.

#include "support/buttontable.h"
#include "support/csvrows.h"
#include "support/farline.h"
#include "support/processes.h"
#include "support/qtprinters.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

constexpr quint16 kRfc2217Port = 3333;
constexpr quint16 kRawPort = 3334;

// ser2net of the test's own in the bench's namespace, serving the device's line on both ports.
class BenchServer
{
public:
    BenchServer(const FarLine &line, const QString &device)
    {
        const QByteArray config =
            "%YAML 1.1\n---\n"
            "connection: &rfc2217\n"
            "    accepter: telnet(rfc2217),tcp(nodelay=true)," +
            QByteArray(FarLine::kBench) + "," + QByteArray::number(kRfc2217Port) +
            "\n"
            "    connector: serialdev," +
            device.toUtf8() +
            ",9600n81,local\n"
            "    options:\n      chardelay: false\n"
            "connection: &raw\n"
            "    accepter: tcp(nodelay=true)," +
            QByteArray(FarLine::kBench) + "," + QByteArray::number(kRawPort) +
            "\n"
            "    connector: serialdev," +
            device.toUtf8() + ",9600n81,local\n    options:\n      chardelay: false\n";
        QFile file(m_scratch.filePath("ser2net.yaml"));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return;
        file.close();
        QStringList command =
            line.atBench(QStringLiteral("ser2net"),
                         {"-n", "-c", file.fileName(), "-P", m_scratch.filePath("ser2net.pid")});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(command.takeFirst(), command);
        m_process.waitForStarted();
        // Its own view of its namespace's sockets: listening on both ports.
        for (int i = 0; i < 500 && !m_listening; ++i) {
            QThread::msleep(10);
            QFile tcp(QStringLiteral("/proc/%1/net/tcp").arg(m_process.processId()));
            if (!tcp.open(QIODevice::ReadOnly))
                continue;
            const QByteArray table = tcp.readAll();
            m_listening = table.contains(":0D05 00000000:0000 0A") &&
                          table.contains(":0D06 00000000:0000 0A");
        }
    }
    ~BenchServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    bool listening() const { return m_listening; }

private:
    QTemporaryDir m_scratch;
    QProcess m_process;
    bool m_listening = false;
};

struct DeskRun
{
    int status = -1;
    QString out;
    QString err;
};

DeskRun atDesk(const FarLine &line, const QStringList &arguments, int timeoutMs = 120000)
{
    QStringList command = line.atDesk(cliBinary(), arguments);
    QProcess cli;
    cli.start(command.takeFirst(), command);
    cli.waitForFinished(timeoutMs);
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromUtf8(cli.readAllStandardOutput()),
            QString::fromUtf8(cli.readAllStandardError())};
}

class FarBench : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        line = std::make_unique<FarLine>(GetParam());
        if (!line->whyNot().isEmpty())
            GTEST_SKIP() << line->whyNot().toStdString();
        if (QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin"}).isEmpty())
            GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh --tests installs it)";
        sim = std::make_unique<SimProcess>(scratch.filePath("ttyVfar"));
        ASSERT_TRUE(sim->started());
        server = std::make_unique<BenchServer>(*line, scratch.filePath("ttyVfar"));
        ASSERT_TRUE(server->listening());
    }
    void TearDown() override
    {
        server.reset();
        sim.reset();
        line.reset();
    }

    static QString url(const char *scheme, quint16 port)
    {
        return QStringLiteral("%1://%2:%3").arg(QLatin1String(scheme), FarLine::kBench).arg(port);
    }

    QTemporaryDir scratch;
    std::unique_ptr<FarLine> line;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<BenchServer> server;
};

TEST_P(FarBench, EveryButtonOverBothFormsGivesTheDevicesWholeAnswerAndItsTimes)
{
    QStringList presses;
    QString expected;
    for (const ButtonRow &button : kButtonTable) {
        presses << "-b" << button.buttonName();
        expected += button.simResult() + u'\n';
    }
    for (const auto &[scheme, port] : {std::pair{"rfc2217", kRfc2217Port}, {"socket", kRawPort}}) {
        SCOPED_TRACE(scheme);
        const QString logPath = scratch.filePath(QStringLiteral("%1.csv").arg(scheme));
        const DeskRun run =
            atDesk(*line, QStringList{"-p", url(scheme, port), "--log", logPath} << presses);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, expected);
        EXPECT_TRUE(run.err.contains("ms away there and back")) << run.err.toStdString();
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QList<QStringList> rows = readCsv(QString::fromUtf8(log.readAll()));
        ASSERT_EQ(rows.size(), 18);
        for (const QStringList &row : rows.mid(1)) {
            const auto cell = [&](const char *column) {
                return row.value(rows[0].indexOf(QString::fromLatin1(column)));
            };
            // No frame is much faster than the wire's delay (wirefilter keeps it to the
            // millisecond): the round trip holds it, and the device's times are left.
            EXPECT_GE(cell("round_trip_ms").toDouble(), GetParam() - 2)
                << row.join(',').toStdString();
            EXPECT_GE(cell("first_byte_ms").toDouble(), 0.0);
        }
    }
}

TEST_P(FarBench, AGoodDevicePassesItsDataSheetAndAHeldLineIsRefusedWithCodeFive)
{
    const DeskRun check = atDesk(
        *line, {"-p", url("rfc2217", kRfc2217Port), "--check", QStringLiteral(DATASHEET_EXAMPLE)});
    // The device fails nothing; a machine busy with other work may leave a time unjudged
    // (unsure, 7), which the check says as its own, never as the device's.
    EXPECT_TRUE(check.status == 0 || check.status == 7)
        << check.status << check.out.toStdString() << check.err.toStdString();
    EXPECT_FALSE(check.out.contains("\tfailed")) << check.out.toStdString();
    EXPECT_EQ(check.out.count("\tpassed") + check.out.count("\tunsure"), 17)
        << check.out.toStdString();

    // Another client holds the line: ser2net says so on either form, a round trip away.
    QStringList holding = line->atDesk(
        "socat",
        {"-u", "TCP:" + QString(FarLine::kBench) + ":" + QString::number(kRawPort), "/dev/null"});
    QProcess holder;
    holder.start(holding.takeFirst(), holding);
    ASSERT_TRUE(holder.waitForStarted());
    QThread::msleep(3 * GetParam() + 200);
    for (const auto &[scheme, port] : {std::pair{"socket", kRawPort}, {"rfc2217", kRfc2217Port}}) {
        SCOPED_TRACE(scheme);
        const DeskRun held = atDesk(*line, {"-p", url(scheme, port), "-b", "FR11"});
        EXPECT_EQ(held.status, 4) << held.err.toStdString();
        EXPECT_TRUE(held.err.contains("Unable to open com port (win error code: 5)"))
            << held.err.toStdString();
    }
    holder.kill();
    holder.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, FarBench, ::testing::Values(80, 150),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

} // namespace
