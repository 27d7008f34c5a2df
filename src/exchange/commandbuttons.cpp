#include "commandbuttons.h"

#include "telegram.h"

const QList<CommandButton> &commandButtons()
{
    using enum CommandButton::Request;
    static const QList<CommandButton> buttons = {
        {"Btn_11", "Temperatur", Quantity},  {"Btn_12", "Druck", Quantity},
        {"Btn_13", "Dichte", Quantity},      {"Btn_14", "Duchfluss1", Quantity},
        {"Btn_15", "Durchfluss2", Quantity}, {"Btn_16", "Integrator1", Quantity},
        {"Btn_17", "Integrator2", Quantity}, {"Btn_21", "Temperatur", Quantity},
        {"Btn_22", "Druck", Quantity},       {"Btn_23", "Dichte", Quantity},
        {"Btn_24", "Duchfluss1", Quantity},  {"Btn_25", "Durchfluss2", Quantity},
        {"Btn_26", "Integrator1", Quantity}, {"Btn_27", "Integrator2", Quantity},
        {"Btn_CL01", "CL01", Command},       {"Btn_CL02", "CL02", Command},
        {"Btn_CL03", "CL03", Command},
    };
    return buttons;
}

const CommandButton *findCommandButton(const QString &name)
{
    for (const CommandButton &button : commandButtons()) {
        const QByteArray telegram = button.request == CommandButton::Request::Quantity
                                        ? quantityTelegram(button.name)
                                        : commandTelegram(button.caption);
        if (name.compare(button.name, Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String(telegram), Qt::CaseInsensitive) == 0)
            return &button;
    }
    return nullptr;
}
