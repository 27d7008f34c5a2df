/*
 * Starts one of several serial-to-network servers on a local port and gives the URL to reach it.
 * The two ser2net kinds are handed over to a Ser2Net object, while the others run in m_process;
 * url(), log() and ready() choose between the two by whether m_ser2net is set. missing() is
 * static, so a test can ask it before it makes a server.
 */
#include "lineservers.h"

#include "tcpports.h"

#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

namespace {

const char kPython[] = "/usr/bin/python3";

// Both missing() and the constructor take the program from here, so the one that was checked is
// the one that runs. Empty means it was not found.
QString program(LineServer::Kind kind)
{
    switch (kind) {
    case LineServer::Kind::Ser2NetTelnet:
    case LineServer::Kind::Ser2NetRaw:
        // The folder given here is searched instead of PATH, which often lacks /usr/sbin for an
        // ordinary user.
        return QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                              {QStringLiteral("/usr/sbin")});
    case LineServer::Kind::Gensiot:
        return QStandardPaths::findExecutable(QStringLiteral("gensiot"));
    case LineServer::Kind::PySerial:
        return QFile::exists(kPython) ? QString::fromLatin1(kPython) : QString();
    case LineServer::Kind::Socat:
        return QStandardPaths::findExecutable(QStringLiteral("socat"));
    }
    return {};
}

} // namespace

QString LineServer::name(Kind kind)
{
    switch (kind) {
    case Kind::Ser2NetTelnet:
        return QStringLiteral("ser2net telnet(rfc2217)");
    case Kind::Ser2NetRaw:
        return QStringLiteral("ser2net tcp");
    case Kind::Gensiot:
        return QStringLiteral("gensiot");
    case Kind::PySerial:
        return QStringLiteral("pyserial PortManager");
    case Kind::Socat:
        return QStringLiteral("socat");
    }
    return {};
}

QString LineServer::missing(Kind kind)
{
    const QString found = program(kind);
    if (found.isEmpty())
        return name(kind) + QStringLiteral(" is not installed (scripts/setup.sh --tests)");
    // The interpreter alone is not enough: it is run once to see whether the serial module can be
    // imported.
    if (kind == Kind::PySerial &&
        QProcess::execute(found, {QStringLiteral("-c"), QStringLiteral("import serial")}) != 0)
        return QStringLiteral("python3-serial is not installed (scripts/setup.sh --tests)");
    return {};
}

LineServer::LineServer(Kind kind, const QString &device)
    : m_kind(kind)
{
    if (kind == Kind::Ser2NetTelnet || kind == Kind::Ser2NetRaw) {
        m_ser2net = std::make_unique<Ser2Net>(
            QList<Ser2Net::Export>{{device, kind == Kind::Ser2NetTelnet}});
        m_started = m_ser2net->started();
        return;
    }
    m_port = freeTcpPort();
    const QString port = QString::number(m_port);
    // symLinkTarget() is empty for a path that is no link, which is then used as it is. A link to
    // /dev/pts/3 gives /dev/pts/3, so the server stays with that terminal even if the link is
    // later pointed at another.
    const QString line =
        QFile::symLinkTarget(device).isEmpty() ? device : QFile::symLinkTarget(device);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group, so that socat's children for each client end with it.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    switch (kind) {
    case Kind::Gensiot:
        // --server: a connection after another, as ser2net takes them.
        m_process.start(program(kind),
                        {QStringLiteral("--server"), QStringLiteral("-i"),
                         QStringLiteral("serialdev,%1,9600n81,local").arg(line),
                         QStringLiteral("-a"),
                         QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1").arg(port)});
        m_process.closeWriteChannel();
        break;
    case Kind::PySerial:
        m_process.start(program(kind), {QStringLiteral(PYSERIAL_SERVER), line, port});
        break;
    case Kind::Socat:
        // -t 0: the child for a client that has gone ends at once; by default it reads the
        // line for half a second more and takes the next client's answer.
        m_process.start(program(kind),
                        {QStringLiteral("-t"), QStringLiteral("0"),
                         QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                         QStringLiteral("FILE:%1,rawer,b9600").arg(line)});
        break;
    default:
        break;
    }
    // The process running is not yet the server listening, so started() also needs the port to
    // answer for it within ready()'s default of five seconds.
    m_started = m_process.waitForStarted() && ready();
}

LineServer::~LineServer()
{
    // For the ser2net kinds m_process was never started, so this returns and the Ser2Net member
    // ends its own server. For the others the negative process id below signals the whole group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(-pid_t(m_process.processId()), SIGTERM);
    // The group gets five seconds to end on SIGTERM before SIGKILL.
    if (!m_process.waitForFinished(5000)) {
        ::kill(-pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }
}

QString LineServer::url() const
{
    if (m_ser2net)
        return m_ser2net->url(0);
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_kind == Kind::Socat ? QStringLiteral("socket") : QStringLiteral("rfc2217"))
        .arg(m_port);
}

QString LineServer::log()
{
    // Reading m_process takes the output out of its buffer, so each call returns only what came
    // since the last one.
    return m_ser2net ? m_ser2net->log() : QString::fromUtf8(m_process.readAll());
}

bool LineServer::ready(int timeoutMs) const
{
    return m_ser2net ? m_ser2net->started() : listensWithin(m_process, {m_port}, timeoutMs);
}
