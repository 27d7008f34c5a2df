#pragma once

#include "common/failure.h"

#include <QString>

#include <memory>
#include <optional>

class TComPort;

// The serial line the simulated device serves: a pseudo-terminal linked at a path, so the
// tool lists it as a virtual port, or a real serial port at the far end of a null-modem cable.
// Either way the line is set as the tool sets its own, at the same rate, raw, without flow
// control.
class SimLine
{
public:
    // Refuses to replace anything but a stale link to a pseudo-terminal that is gone. Its
    // failures are usage errors: the path given, or the machine, does not allow the port.
    static Expected<std::unique_ptr<SimLine>, Failure> createVirtual(const QString &linkPath);
    // A real port, opened as the tool opens its line, held for the whole run. Fails with the
    // error box's report where another program holds it, an open failure.
    static Expected<std::unique_ptr<SimLine>, Failure> openDevice(const QString &devicePath);

    // Where the virtual port goes unless told: /dev/ttyV0 where this user may write to /dev,
    // else ttyV0 in the user's own port folder in the runtime folder. A usage error where
    // neither is possible.
    static Expected<QString, Failure> defaultLinkPath();
    // Makes the user's port folder, private to the user, if linkPath lies in it. A usage error
    // when it cannot be made or is not the user's own.
    static Expected<void, Failure> prepareFolderOf(const QString &linkPath);

    // The virtual port at linkPath, or where it goes unless told, its folder made first.
    static Expected<std::unique_ptr<SimLine>, Failure> virtualPortAt(const QString &linkPath);

    ~SimLine();
    SimLine(const SimLine &) = delete;
    SimLine &operator=(const SimLine &) = delete;

    int fd() const { return m_fd; }
    // The path the tool opens: the link, or the device.
    QString portPath() const { return m_portPath; }
    QString description() const;
    // The COM name the tool lists the port as; empty where it does not list it.
    QString comEntry() const;
    // For a virtual port, "the tool lists it as COM2", or where the tool would look instead.
    QString servingNote() const;
    // Our own pseudo-terminal, as opposed to a real port.
    bool isVirtual() const { return !m_ptyPath.isEmpty(); }

    // A real port forgets exclusive mode when its last program closes it; our pseudo-terminal
    // never closes, as we hold its other side. When exclusive mode is on and no program but
    // us has the line open (its holder was killed), it is cleared, as a real port's close
    // would. Returns who left it ("protokoll-cli (pid 4242), which has ended") when it was
    // cleared. Called now and then: each call notes the holder it sees, so that the one that
    // ends can be named.
    std::optional<QString> clearLeftoverExclusiveMode();

private:
    SimLine() = default;

    std::unique_ptr<TComPort> m_port; // a real port
    int m_fd = -1;
    int m_keepOpen = -1; // our own descriptor of the port side keeps the pseudo-terminal up
    QString m_portPath;
    QString m_ptyPath;
    qint64 m_exclusiveHolder = 0; // the last holder seen while exclusive mode was on
    QString m_exclusiveHolderName;
};
