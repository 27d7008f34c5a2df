/*
 * Judges by device number, without opening the node, whether it may be used as a serial line. The
 * terminal check relies on a number the caller passes in, which controllingTerminal derives from
 * this process's stat fields. The driver look-up stands apart: it reads the kernel's table afresh
 * on each call.
 */
#include "serialnode.h"

#include "lineholders.h"
#include "process/smallfile.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The kernel's fixed device numbers for terminals that are not lines.
constexpr unsigned kTtyAuxMajor = 5; // 5,0 /dev/tty; 5,1 /dev/console; 5,2 /dev/ptmx
constexpr unsigned kTtyMajor = 4;    // 4,0..63 virtual consoles; 4,64.. are the ttyS UARTs
constexpr unsigned kFirstUartMinor = 64;

} // namespace

Expected<void, QString> checkSerialLine(const struct stat &node,
                                        std::optional<dev_t> controllingTerminal)
{
    // This comes first because st_rdev has a meaning only for device nodes.
    if (!S_ISCHR(node.st_mode))
        return Unexpected{QStringLiteral("is not a character device, so no serial line")};
    const unsigned majorNumber = major(node.st_rdev);
    const unsigned minorNumber = minor(node.st_rdev);
    if (majorNumber == kTtyAuxMajor && minorNumber == 2)
        return Unexpected{QStringLiteral("is the pseudo-terminal multiplexer, not a serial line")};
    if (majorNumber == kTtyAuxMajor && minorNumber <= 1)
        return Unexpected{QStringLiteral("is a terminal, not a serial line")};
    if (majorNumber == kTtyMajor && minorNumber < kFirstUartMinor)
        return Unexpected{QStringLiteral("is a virtual console, not a serial line")};
    // Comparing numbers catches the terminal under whatever name it was given; other
    // pseudo-terminals pass.
    if (controllingTerminal && node.st_rdev == *controllingTerminal)
        return Unexpected{
            QStringLiteral("is the terminal this program runs in, not a serial line")};
    return {};
}

std::optional<dev_t> controllingTerminal()
{
    // state, ppid, pgrp, session, tty_nr.
    const auto fields = procStatFields(QStringLiteral("self"));
    if (!fields || fields->size() < 5)
        return std::nullopt;
    // For example 34816 is 0x8800: major 0x88 = 136, minor 0. Zero means the process has no
    // controlling terminal.
    const unsigned long ttyNr = fields->at(4).toULong();
    if (ttyNr == 0)
        return std::nullopt;
    // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
    return makedev((ttyNr >> 8) & 0xfff, (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00));
}

std::optional<bool> servedByTerminalDriver(dev_t device)
{
    // "usbserial  /dev/ttyUSB  188 0-511 serial": name, node prefix, major, minor or range, type.
    const std::optional<QByteArray> table = readSmallFile("/proc/tty/drivers");
    if (!table)
        return std::nullopt;
    for (const QByteArray &row : table->split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        // The empty piece after the last newline has too few fields and is skipped here.
        if (fields.size() < 4 || fields[2].toUInt() != major(device))
            continue;
        // A single minor such as "0" has no dash, so first and last are the same element.
        const QList<QByteArray> range = fields[3].split('-');
        const unsigned first = range.first().toUInt();
        const unsigned last = range.last().toUInt();
        // Drivers can share a major with different minor ranges, so a miss here goes on to the
        // next row.
        if (minor(device) >= first && minor(device) <= last)
            return true;
    }
    return false;
}
