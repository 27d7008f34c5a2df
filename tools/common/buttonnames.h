#pragma once

#include "exchange/commandbuttons.h"
#include "process/expected.h"

#include <QList>
#include <QString>

// What a name given on the command line names, in any letter case: a button's name ("Btn_11"),
// its telegram ("FR11"), its caption where only one button bears it ("CL02"), or caption and
// column ("Temperatur/2"). A caption both columns bear names both, and so names none.
struct ButtonMatch
{
    const CommandButton *button = nullptr;
    QList<const CommandButton *> candidates; // of a caption that names more than one
};
ButtonMatch findCommandButton(const QString &name);

// The button a name on the command line names, or what to tell the user: that none bears it,
// or which it could mean.
Expected<const CommandButton *, QString> buttonOfName(const QString &name);
