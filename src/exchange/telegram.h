#pragma once

#include <QByteArray>
#include <QString>

// Request telegrams are worked out from the pressed button at the moment of the press. The
// button table (commandbuttons.h) holds names and captions, never a telegram.

// "Btn_24" gives "FR24": the two digits after "Btn_" carry column and quantity.
// Throws std::invalid_argument when the name does not carry two decimal digits there.
QByteArray quantityTelegram(const QString &buttonName);

// A command button's caption is its telegram ("CL02").
// Throws std::invalid_argument when the caption holds a character that is not 8-bit.
QByteArray commandTelegram(const QString &caption);
