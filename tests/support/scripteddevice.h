#pragma once

#include "pseudoterminal.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <functional>

// A device on the master side of a pseudo-terminal that answers from the event loop, so it
// replies while an exchange's wait pumps events. answer() maps each telegram to its reply.
class ScriptedDevice : public QObject
{
    Q_OBJECT

public:
    explicit ScriptedDevice(std::function<QByteArray(const QByteArray &)> answer = {},
                            QObject *parent = nullptr);

    PseudoTerminal &line() { return m_line; }
    QString portPath() const { return m_line.portPath(); }
    // Every telegram heard so far, in order.
    QList<QByteArray> heard;
    std::function<QByteArray(const QByteArray &)> answer;

private:
    void onReadable();

    PseudoTerminal m_line;
    QSocketNotifier m_notifier;
};
