#include "cliports.h"

#include <QDir>
#include <QFileInfo>

QList<PortEntry> currentPorts()
{
    const QString root = qEnvironmentVariable("PROTOKOLL_ROOT");
    if (root.isEmpty())
        return systemPorts();
    const QDir dir(root);
    return numberPorts(scanPorts(dir.filePath(QStringLiteral("sys/class/tty")),
                                 dir.filePath(QStringLiteral("dev")), userPortDir()));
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
