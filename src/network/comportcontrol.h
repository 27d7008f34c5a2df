#pragma once

#include "link/comsettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The COM-PORT-OPTION of RFC 2217: what a client asks of the server's serial port, and how
// the server's replies (the same command plus 100) confirm it.
namespace ComPortControl {
enum Command : quint8 {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    FlowControlSuspend = 8, // the server's: hold what you send until it resumes
    FlowControlResume = 9,
    PurgeData = 12,
};
inline constexpr quint8 kServerReply = 100;
inline constexpr quint8 kPurgeServerReceiveBuffer = 1;
} // namespace ComPortControl

// One line setting as a request to the server.
struct LineRequest
{
    enum class Setting { Rate, DataSize, Parity, StopBits, FlowControl, Dtr, Rts };
    Setting setting;
    quint8 command;
    QByteArray value;

    // DTR and RTS go unconfirmed by servers whose port has no modem lines, a pseudo-terminal.
    bool isModemLine() const { return setting == Setting::Dtr || setting == Setting::Rts; }
    // The subnegotiation's payload: the command and its value.
    QByteArray payload() const { return char(command) + value; }
};

// Every setting of settings, in the order a port is set up.
QList<LineRequest> lineRequestsFor(const TComSettings &settings);

// Which request a reply of the server's answers, where it answers one of them.
std::optional<qsizetype> answeredRequest(const QList<LineRequest> &requests,
                                         const QByteArray &replyPayload);
// "19200 bit/s", "7 data bits", "even parity", "hardware flow control": a setting's value in
// words, for the server's answer in a message.
QString settingText(LineRequest::Setting setting, const QByteArray &value);
// What the setting is called: "speed", "data size", ...
QString settingName(LineRequest::Setting setting);
