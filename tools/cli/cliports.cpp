#include "cliports.h"

#include "discovery/portscan.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdlib>

QList<PortEntry> currentPorts()
{
    const QString root = qEnvironmentVariable("PROTOKOLL_ROOT");
    if (root.isEmpty())
        return systemPorts();
    const QDir dir(root);
    return numberPorts(scanPorts(dir.filePath(QStringLiteral("sys/class/tty")),
                                 dir.filePath(QStringLiteral("dev")), userPortDir()));
}

namespace {

// The raw bytes of the --port value on the command line, as the parser found them.
QByteArray rawPortArgument(int argc, char *argv[])
{
    QByteArray value;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--")
            break;
        if ((arg == "-p" || arg == "--port") && i + 1 < argc)
            value = argv[++i];
        else if (arg.startsWith("--port="))
            value = arg.mid(7);
        else if (arg.startsWith("-p") && !arg.startsWith("--"))
            value = arg.mid(2);
    }
    return value;
}

} // namespace

std::optional<QString> portArgument(const QString &parsed, int argc, char *argv[])
{
    if (parsed.isEmpty())
        return std::nullopt;
    if (!parsed.contains(QChar::ReplacementCharacter))
        return parsed;
    char resolved[PATH_MAX];
    if (!::realpath(rawPortArgument(argc, argv).constData(), resolved))
        return parsed; // names nothing: the open says so
    const QString path = QString::fromUtf8(resolved);
    return path.contains(QChar::ReplacementCharacter) ? parsed : path;
}

ChosenPort choosePort(const QString &port, const QList<PortEntry> &ports)
{
    if (portNumber(port))
        return {ports, port, port};
    const QString canonical = QFileInfo(port).canonicalFilePath();
    for (const PortEntry &entry : ports) {
        if (entry.devicePath == port ||
            (!canonical.isEmpty() && QFileInfo(entry.devicePath).canonicalFilePath() == canonical))
            return {{{entry.name, port, entry.description, entry.kind}}, entry.name, entry.name};
    }
    return {
        {{QStringLiteral("COM1"), port, {}, PortKind::OtherSerial}}, {}, QStringLiteral("COM1")};
}
