// protokoll-cli through TLS to ser2net's ssl accepter: the server's certificate checked against
// a CA of the test's own, the failures of the check each in its words and with its code, and a
// certificate of ours where the server asks for one.

#include "support/processes.h"
#include "support/qtprinters.h"
#include "support/ser2net.h"
#include "support/tcpports.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A CA of the test's own and what it signs, made with openssl's own tools.
class Certificates
{
public:
    // Every openssl run below reads files that an earlier step wrote, so the order matters:
    // ca.cnf, index.txt and serial first, then the CA's own key and certificate, then the signing.
    // The && chain stops at the first run that fails, which leaves made() false for SetUp to
    // report.
    Certificates()
    {
        QFile conf(path("ca.cnf"));
        conf.open(QIODevice::WriteOnly);
        // The names are relative because openssl() runs inside the scratch folder.
        // copy_extensions=copy carries the subjectAltName from the request into the signed
        // certificate; without it the certificate would name its host only in the common name. The
        // policy asks for nothing but that common name, which is all the requests give.
        conf.write("[ca]\ndefault_ca=bench\n[bench]\ndir=.\ndatabase=index.txt\n"
                   "new_certs_dir=.\ncertificate=ca.crt\nprivate_key=ca.key\nserial=serial\n"
                   "default_md=sha256\npolicy=any\ncopy_extensions=copy\nunique_subject=no\n"
                   "[any]\ncommonName=supplied\n");
        conf.close();
        // openssl ca wants its database to exist, and an empty one will do. The unnamed QFile
        // creates it and closes it at the end of the statement.
        QFile(path("index.txt")).open(QIODevice::WriteOnly);
        QFile serial(path("serial"));
        serial.open(QIODevice::WriteOnly);
        // The first serial number, which openssl ca raises after each signing: server gets 01, old
        // 02 and client 03.
        serial.write("01\n");
        serial.close();
        // The certificate called old passes no days, so its explicit dates hold: it was valid for
        // one day in January 2020 and has been out of date since. The other CA signs nothing here;
        // it serves only as a CA that did not issue the server's certificate.
        m_made =
            openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                     "ca.crt", "-days", "2", "-subj", "/CN=Bench test CA"}) &&
            sign("server", "localhost", "2", {}) &&
            sign("old", "localhost", {},
                 {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"}) &&
            sign("client", "desk", "2", {}) &&
            openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key",
                     "-out", "other-ca.crt", "-days", "2", "-subj", "/CN=Someone else's CA"});
    }
    bool made() const { return m_made; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    // True only when the tool started, ended within 30 seconds and exited with 0. The working
    // directory is what lets callers use bare file names.
    bool openssl(const QStringList &arguments)
    {
        QProcess run;
        run.setWorkingDirectory(m_dir.path());
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start("openssl", arguments);
        return run.waitForFinished(30000) && run.exitCode() == 0;
    }
    // name.key and name.crt for a host of that name, signed by the CA.
    bool sign(const QString &name, const QString &host, const QString &days,
              const QStringList &dates)
    {
        // -batch signs without asking for confirmation, which nobody is there to give.
        QStringList signing{"ca",  "-batch",      "-config", "ca.cnf",
                            "-in", name + ".csr", "-out",    name + ".crt"};
        // Either a lifetime in days or a fixed start and end, never both: an empty days selects
        // dates.
        signing << (days.isEmpty() ? dates : QStringList{"-days", days});
        // The request goes first, since it writes the key and the .csr that the signing reads.
        return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                        name + ".csr", "-subj", "/CN=" + host, "-addext",
                        "subjectAltName=DNS:" + host}) &&
               openssl(signing);
    }

    QTemporaryDir m_dir;
    bool m_made = false;
};

// ser2net with one ssl accepter on 127.0.0.1: its certificate, and whether it asks for ours.
class TlsServer
{
public:
    // The port is picked before the body runs because the configuration has to name it.
    TlsServer(const Certificates &files, const QString &device, const QString &certificate,
              bool telnet, bool askForOurs = false)
        : m_port(freeTcpPort())
    {
        const QByteArray ssl =
            "ssl(key=" + files.path(certificate + ".key").toUtf8() +
            ",cert=" + files.path(certificate + ".crt").toUtf8() +
            (askForOurs ? ",CA=" + files.path("ca.crt").toUtf8() + ",clientauth" : QByteArray()) +
            ")";
        const QByteArray config = "%YAML 1.1\n---\nconnection: &line\n    accepter: " +
                                  QByteArray(telnet ? "telnet(rfc2217)," : "") + ssl +
                                  ",tcp(nodelay=true),127.0.0.1," + QByteArray::number(m_port) +
                                  "\n    connector: serialdev," + device.toUtf8() +
                                  ",9600n81,local\n    options:\n      chardelay: false\n";
        QFile file(m_scratch.filePath("ser2net.yaml"));
        file.open(QIODevice::WriteOnly);
        file.write(config);
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -n keeps ser2net in the foreground, so it stays the child that the destructor can end.
        m_process.start(QStandardPaths::findExecutable("ser2net", {"/usr/sbin"}),
                        {"-n", "-c", file.fileName(), "-P", m_scratch.filePath("pid")});
        m_process.waitForStarted();
        // Only recorded here, since a fatal gtest assertion cannot be used in a constructor; each
        // test asserts listening() itself.
        m_listening = listensWithin(m_process, {m_port}, 5000);
    }
    // The server gets five seconds to end by itself before it is killed. A test that starts
    // servers one after another on the same device relies on the earlier one being gone by then.
    ~TlsServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool listening() const { return m_listening; }
    QString url(const char *scheme, const char *host = "localhost") const
    {
        return QStringLiteral("%1+tls://%2:%3").arg(scheme, host).arg(m_port);
    }

private:
    QTemporaryDir m_scratch;
    quint16 m_port;
    QProcess m_process;
    bool m_listening = false;
};

// The members are built before SetUp runs, so the certificates have been attempted even when a
// test is then skipped. The simulated device comes last, once the checks have passed, and being
// declared last it is also destroyed first.
struct TlsLine : ::testing::Test
{
    ScratchRuntime runtime;
    Certificates files;
    std::unique_ptr<SimProcess> sim;

    void SetUp() override
    {
        if (!Ser2Net::available())
            GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh --tests installs it)";
        // This has to come before the check of made(): without openssl no certificate can be made,
        // and the test would fail where it should be skipped.
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            GTEST_SKIP() << "openssl is not installed (scripts/setup.sh --tests installs it)";
        ASSERT_TRUE(files.made());
        ASSERT_TRUE(runtime.activate());
        sim = std::make_unique<SimProcess>(runtime.filePath("ttyVtls"));
        ASSERT_TRUE(sim->started());
    }
    QString ca() const { return files.path("ca.crt"); }
};

TEST_F(TlsLine, BothFormsReachTheBenchWithItsCertificateCheckedAgainstTheGivenCa)
{
    // Each pass has its own server, which ends with the pass and lets the next one use the same
    // device.
    for (const bool telnet : {true, false}) {
        SCOPED_TRACE(telnet ? "rfc2217+tls" : "socket+tls");
        TlsServer server(files, runtime.filePath("ttyVtls"), "server", telnet);
        ASSERT_TRUE(server.listening());
        const CliRun run = runCli({"-p", server.url(telnet ? "rfc2217" : "socket"), "--tls-ca",
                                   ca(), "-b", "FR11", "-b", "CL01"});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, QString("+021.47 [7]\nCL01 OK [7]\n"));
    }
}

TEST_F(TlsLine, TheTapServesABenchReachedThroughTls)
{
    TlsServer server(files, runtime.filePath("ttyVtls"), "server", true);
    ASSERT_TRUE(server.listening());
    const QString link = runtime.filePath("ttyTls");
    TapProcess tap({"--device", server.url("rfc2217"), "--tls-ca", ca(), "--link", link});
    ASSERT_TRUE(tap.started()) << tap.messages().toStdString();
    // The second program opens the tap's link as an ordinary port, with no TLS options: the
    // encryption ends inside the tap.
    const CliRun through = runCli({"-p", link, "-b", "FR11"});
    EXPECT_EQ(through.status, 0) << through.err.toStdString() << tap.messages().toStdString();
    EXPECT_EQ(through.out, QString("+021.47 [7]\n"));
    EXPECT_EQ(tap.stop(SIGTERM), 0);
}

TEST_F(TlsLine, EachWayTheCheckFailsIsSaidWithItsOwnCodeAndNothingIsSent)
{
    TlsServer good(files, runtime.filePath("ttyVtls"), "server", true);
    TlsServer old(files, runtime.filePath("ttyVtls"), "old", true);
    ASSERT_TRUE(good.listening() && old.listening());
    const struct
    {
        const char *meaning;
        QStringList arguments;
        const char *code;
        const char *says;
    } rows[] = {
        {"a CA we were not told to trust",
         {"-p", good.url("rfc2217"), "--tls-ca", files.path("other-ca.crt")},
         "-2146893019",
         "signed by no CA we trust"},
        {"the system's CAs, which know nothing of the bench's",
         {"-p", good.url("rfc2217")},
         "-2146893019",
         "signed by no CA we trust"},
        {"a certificate for another name",
         {"-p", good.url("rfc2217", "127.0.0.1"), "--tls-ca", ca()},
         "-2146893022",
         "is not for 127.0.0.1"},
        {"a certificate out of date",
         {"-p", old.url("rfc2217"), "--tls-ca", ca()},
         "-2146893016",
         "out of date"},
    };
    // Compared with the list after all the runs, so that what the device had heard earlier does
    // not matter.
    const QStringList before = sim->telegrams();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const CliRun run = runCli(QStringList(row.arguments) << "-b"
                                                             << "FR11");
        EXPECT_EQ(run.status, 4) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(
            QStringLiteral("Unable to open com port (win error code: %1)").arg(row.code)))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(row.says)) << run.err.toStdString();
    }
    EXPECT_EQ(sim->telegrams(), before) << "a telegram went to a server that was not checked";
}

TEST_F(TlsLine, AServerThatAsksForOurCertificateGetsIt)
{
    // openssl's own server, which refuses a client without a certificate its CA signed (the
    // ssl accepter of ser2net 4.3 does not verify one against a CA file).
    const quint16 port = freeTcpPort();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // With a capital V the client's certificate is required, where -verify would only ask for one.
    // What the client sends is printed on the server's output, which is how the test later sees
    // the telegram.
    server.start("openssl", {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port),
                             "-cert", files.path("server.crt"), "-key", files.path("server.key"),
                             "-CAfile", ca(), "-Verify", "1", "-quiet"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(listensWithin(server, {port}, 5000));
    const QString url = QStringLiteral("socket+tls://localhost:%1").arg(port);
    // Our certificate taken, the line is open: the server says nothing, which is silence.
    const CliRun with = runCli({"-p", url, "--tls-ca", ca(), "--tls-cert", files.path("client.crt"),
                                "--tls-key", files.path("client.key"), "-b", "FR11"});
    EXPECT_EQ(with.status, 1) << with.err.toStdString();
    EXPECT_EQ(with.out, QString("???\n"));
    server.kill();
    // The wait lets the last output arrive before it is read, and frees the port for the next
    // server.
    server.waitForFinished();
    EXPECT_TRUE(server.readAll().contains("FR11")) << "the telegram did not reach the server";

    // A fresh server on the same port, so the url above still holds. Its output is not examined.
    QProcess refusing;
    refusing.start("openssl", {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port),
                               "-cert", files.path("server.crt"), "-key", files.path("server.key"),
                               "-CAfile", ca(), "-Verify", "1", "-quiet"});
    ASSERT_TRUE(refusing.waitForStarted());
    ASSERT_TRUE(listensWithin(refusing, {port}, 5000));
    const CliRun without = runCli({"-p", url, "--tls-ca", ca(), "-b", "FR11"});
    EXPECT_EQ(without.status, 4) << "the line opened without a certificate of ours";
    // Expected to end with 2 and not 4: the incomplete pair of options is told apart from a line
    // that failed to open.
    EXPECT_EQ(runCli({"-p", url, "--tls-cert", files.path("client.crt"), "-b", "FR11"}).status, 2)
        << "a certificate without its key";
    refusing.kill();
    refusing.waitForFinished();
}

} // namespace
