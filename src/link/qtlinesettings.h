#pragma once

#include "comsettings.h"

#include <QSerialPort>

// The line settings in Qt's terms.
QSerialPort::DataBits qtDataBits(TDataBits bits);
QSerialPort::Parity qtParity(TParityBits bits);
QSerialPort::StopBits qtStopBits(TStopBits bits);
QSerialPort::FlowControl qtFlowControl(const TComFlowControl &flow);
