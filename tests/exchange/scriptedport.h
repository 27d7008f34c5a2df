#pragma once

#include "exchange/exchangeport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// A port that plays a device from a script: it records every call, answers a telegram with
// the reply it was given, and fails at the operation it is told to fail at.
class ScriptedPort : public ExchangePort
{
public:
    void OpenPort() override;
    void DiscardInput() override;
    void WriteText(const QByteArray &text) override;
    int WaitingCount() override;
    QByteArray ReadWaiting(int count) override;
    void ClosePort() override;
    bool Connected() const override { return open; }
    QByteArray unreadAtFailure() const override { return received; }

    QStringList calls;
    QByteArray reply;     // queued for reading when a telegram is written
    QByteArray received;  // what the device has sent and nobody has read
    QByteArray lateBytes; // arrive just after the count, before the read
    QString failAt;       // the operation that throws
    bool open = false;

private:
    void step(const QString &call);
};
