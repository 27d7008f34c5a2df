#pragma once

#include <QByteArray>
#include <QString>

// The first decimal number in an answer with its sign, written plainly ("21.47" for "+021.47",
// "-3.50" for "-003.50"); empty where the answer holds none. The protocol does not say what an
// answer holds: this is a convenience beside the raw bytes.
QString firstNumberIn(const QByteArray &answer);
