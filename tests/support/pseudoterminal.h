#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal whose master side plays the device. The fixture keeps a descriptor of the
// port side open as well, as a device server does, so the line stays up between opens.
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    QString portPath() const { return m_portPath; }
    int deviceFd() const { return m_master; }
    // The fixture's own descriptor of the port side.
    int portFd() const { return m_port; }

    // Sends bytes as the device.
    void send(const QByteArray &bytes);
    // Sends bytes as the device and returns once the port side's queue holds them, so that
    // a look at the port cannot come before they are there. False if they were not within
    // waitMs.
    bool sendAndSettle(const QByteArray &bytes, int waitMs = 2000);
    // What the device has received within waitMs, read until a quiet spell of quietMs.
    QByteArray receive(int waitMs = 1000, int quietMs = 50);
    // The device goes away: both of its descriptors close.
    void hangUp();

private:
    int m_master = -1;
    int m_port = -1;
    QString m_portPath;
};

// The port side at path opened as a program opens a serial port by its path, raw and without
// blocking; -1 where it cannot be opened or set up.
int openRawLine(const QString &path);
