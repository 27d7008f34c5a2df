#pragma once

#include "process/stopsignals.h"

#include <QByteArray>
#include <QString>

// Words the network line's set-up and its data path both say.

// ser2net's words, where the server said something before it hung up.
inline QString serverWords(const QByteArray &said)
{
    return QString::fromUtf8(said).simplified().left(200);
}

inline QString stoppedText()
{
    return QStringLiteral("stopped by %1").arg(signalName(StopSignals::received()));
}
