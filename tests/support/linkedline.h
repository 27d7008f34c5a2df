#pragma once

#include "support/pseudoterminal.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A device on the far end of a pseudo-terminal, reached through a link in a scratch folder
// the way a virtual port is. The link and the folder go when the line does.
struct LinkedLine
{
    explicit LinkedLine(const QString &linkName = QStringLiteral("ttyV0"));

    // A new device behind the same link, as after the adapter was plugged in again.
    PseudoTerminal &plugIn();

    QTemporaryDir scratch;
    QString link;
    std::unique_ptr<PseudoTerminal> device;
};
