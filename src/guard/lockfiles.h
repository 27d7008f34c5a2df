#pragma once

#include "process/expected.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// UUCP lock files: one named after the device (ttyUSB0) in /var/lock, holding the process
// number of the program that uses the line, in ASCII (the HDB form, ten characters and a
// newline) or as a binary int. minicom, cu and Qt's own serial port keep off a line whose
// lock names a live process.

constexpr const char *kSystemLockDir = "/var/lock";

struct LockFileOwner
{
    enum class State {
        Free,       // no such file
        Live,       // names a running process
        Stale,      // names a process that is gone
        Unreadable, // exists, but we cannot read it or it names no process
    };

    State state = State::Free;
    QString path;
    qint64 pid = 0;
    QString program; // from /proc/<pid>/comm, where it can be read
    QString reason;  // why an unreadable file could not be used
};

// The process number a lock file's content names; 0 when it names none.
qint64 lockFilePid(const QByteArray &content);

// Reads the lock file at path and says whether its process still runs.
LockFileOwner inspectLockFile(const QString &path);

// A name other programs may lock a device under, as it stands in a lock file's name.
struct LockName
{
    QString name;
    // The last part of a path outside /dev, as minicom names the lock of a link in a user's
    // folder: another folder's ttyV0 has the same name, so such a lock counts only when its
    // program has this very device open, and we write none under it.
    bool shared = false;

    bool operator==(const LockName &) const = default;
};

// The folders whose links name a device under another name: /dev, /dev/serial/by-id and
// /dev/serial/by-path.
const QStringList &deviceLinkFolders();

// The names for the path as given and for the device it resolves to: the last part of the
// path, and the name Qt gives it (the path below /dev with '/' as '_'); then the names of the
// links in linkFolders that resolve to the same device.
// "/dev/serial/by-id/usb-x" gives "usb-x", "serial_by-id_usb-x", "ttyUSB0".
QList<LockName> lockNamesFor(const QString &devicePath,
                             const QStringList &linkFolders = deviceLinkFolders());

// The lock file in lockDir for a device under name, named as UUCP names them.
QString lockFilePath(const QString &lockDir, const QString &name);
// Every lock file in lockDir, whatever device it names.
QStringList lockFilesIn(const QString &lockDir);

// The name Qt's serial port locks devicePath under.
QString qtLockNameFor(const QString &devicePath);

// Writes a lock file for this process in HDB form; fails if one exists already.
Expected<void, QString> createLockFile(const QString &path);
// Removes the lock file at path if it still names this process.
void removeOwnLockFile(const QString &path);
