/*
 * Runs a private ser2net for a test. The constructor takes a free port for each export, writes one
 * YAML connection per export, starts the program on that file and waits until every port listens;
 * started() is true only if all of this worked. m_ports and m_exports share their index, which url
 * relies on. The destructor ends the process first and then removes the lock files of the exported
 * devices.
 */
#include "ser2net.h"

#include "tcpports.h"

#include <QFile>
#include <QStandardPaths>

#include <csignal>

namespace {

// The lock ser2net takes while a client is connected: the device's path with '/' made '_'.
QString lockFileOf(const QString &device)
{
    // For /dev/pts/5 this gives /var/lock/LCK.._dev_pts_5.
    QString name = device;
    name.replace(u'/', u'_');
    return QStringLiteral("/var/lock/LCK..") + name;
}

} // namespace

bool Ser2Net::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"),
                                                                       QStringLiteral("/usr/bin")})
                .isEmpty();
}

Ser2Net::Ser2Net(QList<Export> exports, int threads)
    : m_exports(std::move(exports))
{
    QByteArray config = "%YAML 1.1\n---\n";
    for (qsizetype i = 0; i < m_exports.size(); ++i) {
        const Export &e = m_exports[i];
        m_ports << freeTcpPort();
        const QByteArray tcp = e.tuned ? "tcp(nodelay=true)" : "tcp";
        config += "connection: &line" + QByteArray::number(i) + "\n";
        config += "    accepter: " + QByteArray(e.telnet ? "telnet(rfc2217)," : "") + tcp +
                  ",127.0.0.1," + QByteArray::number(m_ports.last()) + "\n";
        config +=
            "    connector: serialdev," + e.device.toUtf8() + "," + e.lineSettings.toUtf8() + "\n";
        if (e.tuned)
            config += "    options:\n      chardelay: false\n";
    }
    QFile file(m_scratch.filePath(QStringLiteral("ser2net.yaml")));
    // A short write counts as a failure, and m_started stays false.
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return;
    // Closing flushes the buffered text, so ser2net finds the whole configuration when it starts.
    file.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(
        QStandardPaths::findExecutable(QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin")}),
        {QStringLiteral("-n"), QStringLiteral("-t"), QString::number(threads), QStringLiteral("-c"),
         file.fileName(), QStringLiteral("-P"), m_scratch.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_process.waitForStarted())
        return;
    // Gives up after 5 s, or sooner if ser2net exits.
    m_started = listensWithin(m_process, m_ports, 5000);
}

Ser2Net::~Ser2Net()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // What a killed ser2net leaves behind.
    for (const Export &e : std::as_const(m_exports))
        QFile::remove(lockFileOf(e.device));
}

QString Ser2Net::log()
{
    // Reading takes the text out of the process's buffer, so a second call returns only what came
    // since.
    return QString::fromUtf8(m_process.readAll());
}

QString Ser2Net::url(int i) const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_exports.value(i).telnet ? QStringLiteral("rfc2217") : QStringLiteral("socket"))
        .arg(m_ports.value(i));
}

void Ser2Net::kill()
{
    m_process.kill();
    // Once this wait has seen the end, the destructor skips its SIGTERM and only removes the lock
    // files.
    m_process.waitForFinished();
}
