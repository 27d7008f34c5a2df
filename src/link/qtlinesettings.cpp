#include "qtlinesettings.h"

#include "ecomport.h"

#include "process/systemerror.h"

#include <cerrno>

QSerialPort::DataBits qtDataBits(TDataBits bits)
{
    switch (bits) {
    case TDataBits::dbFive:
        return QSerialPort::Data5;
    case TDataBits::dbSix:
        return QSerialPort::Data6;
    case TDataBits::dbSeven:
        return QSerialPort::Data7;
    case TDataBits::dbEight:
        break;
    }
    return QSerialPort::Data8;
}

QSerialPort::Parity qtParity(TParityBits bits)
{
    switch (bits) {
    case TParityBits::prOdd:
        return QSerialPort::OddParity;
    case TParityBits::prEven:
        return QSerialPort::EvenParity;
    case TParityBits::prMark:
        return QSerialPort::MarkParity;
    case TParityBits::prSpace:
        return QSerialPort::SpaceParity;
    case TParityBits::prNone:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits qtStopBits(TStopBits bits)
{
    switch (bits) {
    case TStopBits::sbOne5StopBits:
        return QSerialPort::OneAndHalfStop;
    case TStopBits::sbTwoStopBits:
        return QSerialPort::TwoStop;
    case TStopBits::sbOneStopBit:
        break;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl qtFlowControl(const TComFlowControl &flow)
{
    if (flow.OutCTSFlow || flow.ControlRTS == TRTSFlowControl::rtsHandshake)
        return QSerialPort::HardwareControl;
    if (flow.XonXoffIn || flow.XonXoffOut)
        return QSerialPort::SoftwareControl;
    return QSerialPort::NoFlowControl;
}

void applyLineSettings(QSerialPort &serial, const TComSettings &settings,
                       const ModemLineCall &modemLines, const QString &device)
{
    const TComFlowControl &flow = settings.FlowControl;
    bool applied = true;
    // Drop DTR and RTS first, so they are held off for as long as possible after the open.
    const int fd = int(serial.handle());
    const ModemLineChange lines = modemLinesFor(flow);
    // The modem lines are ours to set, not Qt's: its error string says nothing of them.
    int modemLineError = 0;
    if (lines.clear != 0 && !(applied = modemLines(fd, lines.clear, false)))
        modemLineError = errno;
    if (applied && lines.set != 0 && !(applied = modemLines(fd, lines.set, true)))
        modemLineError = errno;
    const int rate = settings.bitsPerSecond();
    // Qt's open has already put on the line what the port object holds (one tcsetattr for all
    // and one for the speed); a setting is set again only where it differs, as each costs the
    // driver three calls at every press.
    const auto dataBits = qtDataBits(settings.DataBits);
    const auto parity = qtParity(settings.Parity.Bits);
    const auto stopBits = qtStopBits(settings.StopBits);
    const auto flowControl = qtFlowControl(flow);
    applied = applied && rate > 0 && (serial.baudRate() == rate || serial.setBaudRate(rate)) &&
              (serial.dataBits() == dataBits || serial.setDataBits(dataBits)) &&
              (serial.parity() == parity || serial.setParity(parity)) &&
              (serial.stopBits() == stopBits || serial.setStopBits(stopBits)) &&
              (serial.flowControl() == flowControl || serial.setFlowControl(flowControl));
    if (applied)
        return;

    const QString reason =
        !applied && modemLineError != 0
            ? QStringLiteral("DTR and RTS could not be set (%1)").arg(systemText(modemLineError))
        : rate > 0 ? serial.errorString()
                   : QStringLiteral("%1 bit/s is no baud rate").arg(rate);
    serial.close();
    throw EComPort::stepFailed(
        "SetCommState", EComPort::InvalidParameter,
        QStringLiteral("%1 refused the line settings: %2").arg(device, reason));
}
