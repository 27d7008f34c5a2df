/*
 * Keeps one fixed table of buttons and works out an entry's telegram on demand, so the table
 * itself holds no telegrams.
 */
#include "commandbuttons.h"

#include "telegram.h"

const QList<CommandButton> &commandButtons()
{
    using enum CommandButton::Request;
    // Built on the first call and shared after that. Captions repeat between columns 1 and 2, so
    // for a quantity only the name tells the entries apart.
    static const QList<CommandButton> buttons = {
        {"Btn_11", "Temperatur", Quantity, 1},  {"Btn_12", "Druck", Quantity, 1},
        {"Btn_13", "Dichte", Quantity, 1},      {"Btn_14", "Duchfluss1", Quantity, 1},
        {"Btn_15", "Durchfluss2", Quantity, 1}, {"Btn_16", "Integrator1", Quantity, 1},
        {"Btn_17", "Integrator2", Quantity, 1}, {"Btn_21", "Temperatur", Quantity, 2},
        {"Btn_22", "Druck", Quantity, 2},       {"Btn_23", "Dichte", Quantity, 2},
        {"Btn_24", "Duchfluss1", Quantity, 2},  {"Btn_25", "Durchfluss2", Quantity, 2},
        {"Btn_26", "Integrator1", Quantity, 2}, {"Btn_27", "Integrator2", Quantity, 2},
        {"Btn_CL01", "CL01", Command, 1},       {"Btn_CL02", "CL02", Command, 2},
        {"Btn_CL03", "CL03", Command, 3},
    };
    return buttons;
}

QByteArray telegramOf(const CommandButton &button)
{
    // A quantity's caption can change without touching what is sent; a CL caption is itself the
    // bytes sent.
    return button.request == CommandButton::Request::Quantity ? quantityTelegram(button.name)
                                                              : commandTelegram(button.caption);
}
