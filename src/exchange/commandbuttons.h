#pragma once

#include <QList>
#include <QString>

// The seventeen command buttons, for front-ends that have no window to read a pressed button
// from. The window's own buttons stand in its form; its handlers never look in here.
struct CommandButton
{
    enum class Request { Quantity, Command };

    QString name;    // "Btn_24"
    QString caption; // "Duchfluss1"
    Request request;
};

const QList<CommandButton> &commandButtons();

// The button named name ("Btn_11") or sending telegram name ("FR11"), in any letter case;
// nullptr for none.
const CommandButton *findCommandButton(const QString &name);
