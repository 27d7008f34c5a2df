#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The seventeen command buttons as the device's documentation lists them, and what a press
// puts on the line, byte for byte. The tests read every button from here; the programs never
// see this table.
struct ButtonRow
{
    const char *name;    // the button's object name
    const char *caption; // the text it shows
    int column;          // 1 left, 2 middle; the CL row has one button in each of three
    const char *wire;    // the four bytes of its telegram
    bool command;        // a command request, which discards waiting input first
    const char *reading; // protokoll-sim's built-in answer

    QString buttonName() const { return QString::fromLatin1(name); }
    QByteArray telegram() const { return QByteArray(wire); }
    // The result line a press shows when protokoll-sim answers.
    QString simResult() const
    {
        return QStringLiteral("%1 [%2]").arg(QLatin1String(reading)).arg(qstrlen(reading));
    }
};

inline constexpr std::array<ButtonRow, 17> kButtonTable = {{
    {"Btn_11", "Temperatur", 1, "\x46\x52\x31\x31", false, "+021.47"},    // FR11
    {"Btn_12", "Druck", 1, "\x46\x52\x31\x32", false, "1013.25"},         // FR12
    {"Btn_13", "Dichte", 1, "\x46\x52\x31\x33", false, "0.99823"},        // FR13
    {"Btn_14", "Duchfluss1", 1, "\x46\x52\x31\x34", false, "0012.50"},    // FR14
    {"Btn_15", "Durchfluss2", 1, "\x46\x52\x31\x35", false, "0007.25"},   // FR15
    {"Btn_16", "Integrator1", 1, "\x46\x52\x31\x36", false, "0001234.5"}, // FR16
    {"Btn_17", "Integrator2", 1, "\x46\x52\x31\x37", false, "0000987.6"}, // FR17
    {"Btn_21", "Temperatur", 2, "\x46\x52\x32\x31", false, "+019.86"},    // FR21
    {"Btn_22", "Druck", 2, "\x46\x52\x32\x32", false, "1008.70"},         // FR22
    {"Btn_23", "Dichte", 2, "\x46\x52\x32\x33", false, "0.99791"},        // FR23
    {"Btn_24", "Duchfluss1", 2, "\x46\x52\x32\x34", false, "0011.95"},    // FR24
    {"Btn_25", "Durchfluss2", 2, "\x46\x52\x32\x35", false, "0006.80"},   // FR25
    {"Btn_26", "Integrator1", 2, "\x46\x52\x32\x36", false, "0002468.0"}, // FR26
    {"Btn_27", "Integrator2", 2, "\x46\x52\x32\x37", false, "0001357.9"}, // FR27
    {"Btn_CL01", "CL01", 1, "\x43\x4c\x30\x31", true, "CL01 OK"},         // CL01
    {"Btn_CL02", "CL02", 2, "\x43\x4c\x30\x32", true, "CL02 OK"},         // CL02
    {"Btn_CL03", "CL03", 3, "\x43\x4c\x30\x33", true, "CL03 OK"},         // CL03
}};
