// A line named by a host whose name the resolver never answers for: a stop ends the program at
// once, and --connect-timeout bounds the look-up as it bounds the connection.

#include "support/processes.h"
#include "support/qtprinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// Only a hang gets there: the resolver below takes minutes to give up.
constexpr int kEndsWithinMs = 10000;

// A network and mount namespace of the test's own, in which the name server is a socket on the
// namespace's own loopback that takes every question and answers none.
struct SilentResolver : ::testing::Test
{
    QTemporaryDir scratch;
    QString resolvConf;

    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root, for a network and mount namespace of the test's own";
        resolvConf = scratch.filePath("resolv.conf");
        QFile conf(resolvConf);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    }

    // program with arguments, inside the namespaces, started through a shell that execs it so
    // that the process is the program's own.
    void start(QProcess &process, const QString &program, const QStringList &arguments)
    {
        const QString script = QStringLiteral(
            "ip link set lo up && mount --bind \"$0\" /etc/resolv.conf && "
            "{ timeout 60 socat -u UDP4-RECV:53,bind=127.0.0.1 OPEN:/dev/null & } && "
            "sleep 0.2 && exec \"$@\"");
        process.start("unshare",
                      QStringList{"--net", "--mount", "sh", "-c", script, resolvConf, program}
                          << arguments);
        ASSERT_TRUE(process.waitForStarted());
    }
};

TEST_F(SilentResolver, AStopDuringTheLookUpEndsEveryProgramAtOnce)
{
    const QString far = QStringLiteral("rfc2217://bench7.example.com:3333");
    const struct
    {
        const char *meaning;
        QString program;
        QStringList arguments;
        int status;
    } rows[] = {
        {"protokoll-cli",
         cliBinary(),
         {"-p", far, "-b", "FR11", "--connect-timeout", "60000"},
         143},
        {"protokoll-tap",
         tapBinary(),
         {"--device", far, "--link", scratch.filePath("ttyT0"), "--connect-timeout", "60000"},
         0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        QProcess process;
        start(process, row.program, row.arguments);
        // Well inside the look-up: the name server has had the question for a while.
        QThread::msleep(800);
        ASSERT_EQ(process.state(), QProcess::Running)
            << process.readAllStandardError().toStdString();
        QElapsedTimer stopping;
        stopping.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(kEndsWithinMs))
            << "still running " << stopping.elapsed() << " ms after SIGTERM";
        const QString said = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), row.status) << said.toStdString();
        EXPECT_TRUE(said.contains("stopped by SIGTERM")) << said.toStdString();
        std::printf("%s ended %lld ms after SIGTERM\n", row.meaning,
                    static_cast<long long>(stopping.elapsed()));
    }
}

TEST_F(SilentResolver, TheConnectTimeOutBoundsTheLookUp)
{
    QProcess press;
    start(press, cliBinary(),
          {"-p", "socket://bench7.example.com:3333", "-b", "FR11", "--connect-timeout", "300"});
    ASSERT_TRUE(press.waitForFinished(kEndsWithinMs)) << "the look-up outlasted its time";
    const QString said = QString::fromLocal8Bit(press.readAllStandardError());
    EXPECT_EQ(press.exitCode(), 4) << said.toStdString();
    EXPECT_TRUE(said.contains("(win error code: 10060)")) << said.toStdString();
    EXPECT_TRUE(said.contains("bench7.example.com was not looked up within 300 ms"))
        << said.toStdString();
}

} // namespace
