/*
 * Translates line settings into RFC 2217 requests, matches a server's replies to them and puts the
 * values into words. lineRequestsFor builds the list, and answeredRequest returns an index into
 * that same list, so its order must not change while replies are outstanding. settingText decodes
 * the value bytes by the same codes the requests are built with. Nothing here sends, receives or
 * keeps state between calls.
 */
#include "comportcontrol.h"

#include <QtEndian>

namespace {

using Setting = LineRequest::Setting;

// SET-CONTROL values (RFC 2217, section 3).
enum Control : quint8 {
    // One number space serves three settings, so a value alone tells whether flow control, DTR or
    // RTS is meant; controlSetting relies on that.
    NoFlowControl = 1,
    XonXoffFlowControl = 2,
    HardwareFlowControl = 3,
    DtrOn = 8,
    DtrOff = 9,
    RtsOn = 11,
    RtsOff = 12,
    DcdFlowControl = 17,
    DsrFlowControl = 19,
};

// These codes run from 1 to 5 in the order of the names table in settingText; the two must agree.
quint8 parityOf(TParityBits parity)
{
    switch (parity) {
    case TParityBits::prNone:
        break;
    case TParityBits::prOdd:
        return 2;
    case TParityBits::prEven:
        return 3;
    case TParityBits::prMark:
        return 4;
    case TParityBits::prSpace:
        return 5;
    }
    return 1;
}

// The codes do not follow the length: 2 stands for two stop bits and 3 for one and a half.
quint8 stopSizeOf(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOneStopBit:
        break;
    case TStopBits::sbTwoStopBits:
        return 2;
    case TStopBits::sbOne5StopBits:
        return 3;
    }
    return 1;
}

quint8 flowControlOf(const TComFlowControl &flow)
{
    // One value has to cover the whole flow setting, so hardware control wins when XON/XOFF is
    // enabled too, and XON/XOFF in either direction is enough to ask for it.
    if (flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake)
        return HardwareFlowControl;
    if (flow.XonXoffOut || flow.XonXoffIn)
        return XonXoffFlowControl;
    return NoFlowControl;
}

// The setting a SET-CONTROL value speaks of.
std::optional<Setting> controlSetting(quint8 value)
{
    switch (value) {
    case NoFlowControl:
    case XonXoffFlowControl:
    case HardwareFlowControl:
    // lineRequestsFor does not ask for DCD or DSR flow control, but a server that reports one is
    // still answering the flow control request.
    case DcdFlowControl:
    case DsrFlowControl:
        return Setting::FlowControl;
    case DtrOn:
    case DtrOff:
        return Setting::Dtr;
    case RtsOn:
    case RtsOff:
        return Setting::Rts;
    // An empty optional equals no Setting, so answeredRequest passes over a reply with such a
    // value.
    default:
        return std::nullopt;
    }
}

} // namespace

QList<LineRequest> lineRequestsFor(const TComSettings &settings)
{
    using namespace ComPortControl;
    QByteArray rate(4, '\0');
    // The rate travels as four bytes, highest first: 9600 becomes 00 00 25 80. The other values
    // take one byte.
    qToBigEndian(quint32(settings.bitsPerSecond()), rate.data());
    const TComFlowControl &flow = settings.FlowControl;
    return {
        {Setting::Rate, SetBaudRate, rate},
        {Setting::DataSize, SetDataSize, QByteArray(1, char(dataBitCount(settings.DataBits)))},
        {Setting::Parity, SetParity, QByteArray(1, char(parityOf(settings.Parity.Bits)))},
        {Setting::StopBits, SetStopSize, QByteArray(1, char(stopSizeOf(settings.StopBits)))},
        {Setting::FlowControl, SetControl, QByteArray(1, char(flowControlOf(flow)))},
        {Setting::Dtr, SetControl,
         QByteArray(1, char(flow.ControlDTR == TDTRFlowControl::dtrEnable ? DtrOn : DtrOff))},
        {Setting::Rts, SetControl,
         QByteArray(1, char(flow.ControlRTS == TRTSFlowControl::rtsEnable ? RtsOn : RtsOff))},
    };
}

std::optional<qsizetype> answeredRequest(const QList<LineRequest> &requests,
                                         const QByteArray &replyPayload)
{
    if (replyPayload.isEmpty())
        return std::nullopt;
    // A reply carries the request's command number raised by kServerReply. The result is cut to
    // eight bits, so a byte below that offset wraps round to a high number instead of going
    // negative.
    const quint8 command = quint8(replyPayload[0]) - ComPortControl::kServerReply;
    const QByteArray value = replyPayload.mid(1);
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const LineRequest &request = requests[i];
        if (request.command != command)
            continue;
        // SET-CONTROL answers each of its settings under the same command.
        if (command == ComPortControl::SetControl &&
            (value.size() != 1 || controlSetting(quint8(value[0])) != request.setting))
            continue;
        // The value need not be the one asked for: a request for 9600 answered with 19200 is still
        // answered, and so is DtrOn answered with DtrOff. With two requests for the same setting,
        // the first in the list is returned.
        return i;
    }
    return std::nullopt;
}

QString settingName(Setting setting)
{
    switch (setting) {
    case Setting::Rate:
        return QStringLiteral("speed");
    case Setting::DataSize:
        return QStringLiteral("data size");
    case Setting::Parity:
        return QStringLiteral("parity");
    case Setting::StopBits:
        return QStringLiteral("stop bits");
    case Setting::FlowControl:
        return QStringLiteral("flow control");
    case Setting::Dtr:
        return QStringLiteral("DTR");
    case Setting::Rts:
        return QStringLiteral("RTS");
    }
    return {};
}

QString settingText(Setting setting, const QByteArray &value)
{
    // The rate is handled first because it alone has four bytes; the length is checked before
    // decoding, so a short value is described by its size and not read past its end.
    if (setting == Setting::Rate) {
        if (value.size() != 4)
            return QStringLiteral("a speed of %1 bytes").arg(value.size());
        return QStringLiteral("%1 bit/s").arg(qFromBigEndian<quint32>(value.constData()));
    }
    if (value.size() != 1)
        return QStringLiteral("a value of %1 bytes").arg(value.size());
    const quint8 v = quint8(value[0]);
    switch (setting) {
    case Setting::DataSize:
        return QStringLiteral("%1 data bits").arg(v);
    case Setting::Parity: {
        static const char *names[] = {"no parity", "odd parity", "even parity", "mark parity",
                                      "space parity"};
        // The range check guards the index: 3 gives names[2], "even parity", while 0 or 6 is shown
        // as a bare number.
        return v >= 1 && v <= 5 ? QLatin1String(names[v - 1]) : QStringLiteral("parity %1").arg(v);
    }
    case Setting::StopBits:
        return v == 1   ? QStringLiteral("1 stop bit")
               : v == 2 ? QStringLiteral("2 stop bits")
               : v == 3 ? QStringLiteral("1.5 stop bits")
                        : QStringLiteral("stop size %1").arg(v);
    case Setting::FlowControl:
        // A value without a name here keeps its number, so 19 reads "flow control 19".
        return v == NoFlowControl         ? QStringLiteral("no flow control")
               : v == XonXoffFlowControl  ? QStringLiteral("XON/XOFF flow control")
               : v == HardwareFlowControl ? QStringLiteral("hardware flow control")
                                          : QStringLiteral("flow control %1").arg(v);
    case Setting::Dtr:
        // Any value other than DtrOn reads as off, and RTS below works the same way.
        return v == DtrOn ? QStringLiteral("DTR on") : QStringLiteral("DTR off");
    case Setting::Rts:
        return v == RtsOn ? QStringLiteral("RTS on") : QStringLiteral("RTS off");
    case Setting::Rate:
        break;
    }
    return {};
}
