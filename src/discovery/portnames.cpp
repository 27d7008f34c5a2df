/*
 * Turns found serial devices into a sorted list named COM1 upwards, reads such names back into
 * numbers, and supplies the wording for each kind of port. It also finds the runtime folder from
 * which the folder of a user's own virtual ports is derived. Numbers come from a device's place in
 * the sorted list, so a device that appears or goes can shift the ones after it.
 */
#include "portnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <tuple>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <unistd.h>

namespace {

const QRegularExpression kComName(QStringLiteral("^COM([1-9][0-9]?)$"));
// The lazy stem leaves the whole run of final digits to the second group: "ttyUSB10" splits into
// "ttyUSB" and "10".
const QRegularExpression kTrailingNumber(QStringLiteral("^(.*?)([0-9]*)$"));

// Sorts "ttyS10" after "ttyS2": by the kind, then the name's stem, then its number.
auto orderKey(const PortCandidate &c)
{
    const auto match = kTrailingNumber.match(c.deviceName);
    const QString stem = match.captured(1);
    const QString digits = match.captured(2);
    // A name without digits gets -1 and so sorts ahead of the same stem with 0.
    const int number = digits.isEmpty() ? -1 : digits.toInt();
    // The kind counts by its place in the enum, so reordering PortKind renumbers the ports. The
    // full name settles ties such as "tty1" and "tty01".
    return std::make_tuple(int(c.kind), stem, number, c.deviceName);
}

} // namespace

bool isPseudoTerminalPath(const QString &path)
{
    static const QRegularExpression pseudoTerminal(QStringLiteral("^/dev/pts/[0-9]+$"));
    return pseudoTerminal.match(path).hasMatch();
}

std::optional<int> portNumber(const QString &name)
{
    const auto match = kComName.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(1).toInt();
    // The pattern lets COM97 to COM99 through; this check turns them away.
    if (number < kFirstPortNumber || number > kLastPortNumber)
        return std::nullopt;
    return number;
}

QString portName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

QList<PortEntry> numberPorts(QList<PortCandidate> candidates)
{
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const PortCandidate &a, const PortCandidate &b) { return orderKey(a) < orderKey(b); });
    QList<PortEntry> entries;
    for (const PortCandidate &c : std::as_const(candidates)) {
        // Counting from the entries already made leaves no gaps: ttyUSB10, ttyS0 and ttyUSB2
        // become COM3, COM1 and COM2.
        const int number = int(entries.size()) + kFirstPortNumber;
        if (number > kLastPortNumber)
            break;
        entries.append({portName(number), c.devicePath, c.description, c.kind, c.adapter});
    }
    return entries;
}

#ifndef _WIN32
namespace {

// Qt says on every call that XDG_RUNTIME_DIR is not set; that is the case this is for.
void dropRuntimeFolderWarning(QtMsgType type, const QMessageLogContext &context,
                              const QString &text)
{
    if (!isRuntimeFolderWarning(type, text))
        qt_message_output(type, context, text);
}

} // namespace
#endif

bool isRuntimeFolderWarning(QtMsgType type, const QString &text)
{
    return type == QtWarningMsg &&
           text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"));
}

QString userRuntimeDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
        // Qt's own stand-in, /tmp/runtime-<user>: made with mode 0700, refused when it belongs to
        // another user. A link planted in its place is refused as well.
#ifdef _WIN32
    // Windows keeps no virtual ports of ours: the simulated device is reached over the network.
    return {};
#else
    // The message handler belongs to the whole process, so the filter stays in place for this one
    // call only.
    const QtMessageHandler previous = qInstallMessageHandler(dropRuntimeFolderWarning);
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    qInstallMessageHandler(previous);
    struct stat st
    {};
    // lstat looks at a link itself, not its target, so a link to a folder fails the directory
    // test.
    if (fallback.isEmpty() || ::lstat(QFile::encodeName(fallback).constData(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return fallback;
#endif
}

QString userPortDir()
{
    const QString runtime = userRuntimeDir();
    // Joining onto an empty folder would give a path relative to the working directory, hence the
    // test first.
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("protokoll-test"));
}

namespace {

struct KindText
{
    QString name;
    QString description;
};

KindText textOf(PortKind kind)
{
    switch (kind) {
    case PortKind::Uart:
        return {QStringLiteral("UART"), QStringLiteral("built-in serial port")};
    case PortKind::UsbSerial:
        return {QStringLiteral("USB adapter"), QStringLiteral("USB serial adapter")};
    case PortKind::UsbModem:
        return {QStringLiteral("USB modem"), QStringLiteral("USB modem")};
    case PortKind::OtherSerial:
        return {QStringLiteral("serial"), QStringLiteral("serial port")};
    case PortKind::Virtual:
    case PortKind::UserVirtual:
        break;
    }
    // Both virtual kinds share this text.
    return {QStringLiteral("virtual"), QStringLiteral("virtual port")};
}

} // namespace

QString kindName(PortKind kind)
{
    return textOf(kind).name;
}

QString kindDescription(PortKind kind)
{
    return textOf(kind).description;
}
