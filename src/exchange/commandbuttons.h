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
    int column; // 1 left, 2 middle; the CL row has one button in each of three columns
};

const QList<CommandButton> &commandButtons();

// The telegram a press of the button sends: "FR24", "CL02".
QByteArray telegramOf(const CommandButton &button);
