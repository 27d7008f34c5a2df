/*
 * Turns the port named on the command line into one that can be opened. portArgument() recovers a
 * path that Qt's text garbled, choosePort() matches the line against the numbered ports from
 * currentPorts(), and portFor() builds a NetworkPort for a network address or a TComPort for the
 * rest from what choosePort() returned.
 */
#include "cliports.h"

#include "link/tcomport.h"
#include "network/networkport.h"

#ifndef _WIN32
#include "discovery/portscan.h"
#endif

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdlib>

QList<PortEntry> currentPorts()
{
#ifdef _WIN32
    return systemPorts();
#else
    // An unset and an empty variable count the same: the system's own ports are listed.
    const QString root = qEnvironmentVariable("PROTOKOLL_ROOT");
    if (root.isEmpty())
        return systemPorts();
    const QDir dir(root);
    return numberPorts(scanPorts(dir.filePath(QStringLiteral("sys/class/tty")),
                                 dir.filePath(QStringLiteral("dev")), userPortDir()));
#endif
}

std::optional<QString> portArgument(const QString &parsed, const RawArguments &raw)
{
    if (parsed.isEmpty())
        return std::nullopt;
    // The replacement character marks bytes that were not valid UTF-8; without it the text is
    // complete.
    if (!parsed.contains(QChar::ReplacementCharacter))
        return parsed;
#ifdef _WIN32
    // Windows hands a program its arguments as UTF-16: none of them holds bytes of no text.
    Q_UNUSED(raw);
    return parsed;
#else
    char resolved[PATH_MAX];
    if (!::realpath(raw.valueOf({QStringLiteral("p"), QStringLiteral("port")}).constData(),
                    resolved))
        return parsed; // names nothing: the open says so
    const QString path = QString::fromUtf8(resolved);
    // A link with an unreadable name can lead to a readable path, which then serves; otherwise the
    // text stays as parsed.
    return path.contains(QChar::ReplacementCharacter) ? parsed : path;
#endif
}

ChosenPort choosePort(const NamedLine &line, const QList<PortEntry> &ports)
{
    const QString &port = line.text();
    if (line.comNumber())
        return {line, ports, port, port};
    if (line.netAddress())
        return {line, {}, {}, {}};
#ifdef _WIN32
    // A device's own name (\\.\COM12) goes to the open as it is.
    const QString path = port;
#else
    const QString path = port.startsWith(u'/') ? port : QDir::current().absoluteFilePath(port);
#endif
    const QString canonical = QFileInfo(port).canonicalFilePath();
    for (const PortEntry &entry : ports) {
        // canonicalFilePath() is empty for a path that does not exist, and two such paths would
        // compare equal without the first test.
        if (entry.devicePath == port ||
            (!canonical.isEmpty() && QFileInfo(entry.devicePath).canonicalFilePath() == canonical))
            return {line, {}, entry.name, path};
    }
    return {line, {}, {}, path};
}

RunPort portFor(const ChosenPort &chosen, int connectTimeoutMs, const NetworkPort::TlsFiles &tls,
                const std::function<void(const QString &)> &note)
{
    if (const NetAddress *address = chosen.line.netAddress()) {
        auto port = std::make_unique<NetworkPort>(*address);
        port->setConnectTimeoutMs(connectTimeoutMs);
        port->setTlsFiles(tls);
        port->setNoteHandler(note);
        return {std::move(port), address->url()};
    }
    auto port = std::make_unique<TComPort>(chosen.table);
    port->setPort(chosen.portSetting);
    // Asked before the return, since the move leaves port null.
    const QString device = port->devicePath();
    return {std::move(port), device};
}
