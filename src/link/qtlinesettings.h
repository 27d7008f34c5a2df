#pragma once

#include "comsettings.h"
#include "modemlines.h"

#include <QSerialPort>

// The line settings in Qt's terms.
QSerialPort::DataBits qtDataBits(TDataBits bits);
QSerialPort::Parity qtParity(TParityBits bits);
QSerialPort::StopBits qtStopBits(TStopBits bits);
QSerialPort::FlowControl qtFlowControl(const TComFlowControl &flow);

// Puts the settings on an open port: the modem lines the flow control leaves to us first,
// then rate, frame and flow control. Throws "SetCommState function failed" and closes the
// port when the driver refuses one of them.
void applyLineSettings(QSerialPort &serial, const TComSettings &settings,
                       const ModemLineCall &modemLines, const QString &device);
