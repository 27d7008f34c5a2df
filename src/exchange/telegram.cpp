/*
 * Makes a telegram from a button's name or caption, throwing if the text cannot yield one.
 */
#include "telegram.h"

#include <stdexcept>

namespace {

QByteArray toEightBit(const QString &text)
{
    // Checked first because toLatin1 would not report a character it cannot represent.
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            throw std::invalid_argument("telegram text holds a character that is not 8-bit: " +
                                        text.toStdString());
    }
    return text.toLatin1();
}

} // namespace

QByteArray quantityTelegram(const QString &buttonName)
{
    const QString digits = buttonName.mid(4, 2);
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    // The size test turns away "Btn_2", the sign test "Btn_-5".
    if (digits.size() != 2 || !ok || n < 0)
        throw std::invalid_argument("button name carries no quantity number: " +
                                    buttonName.toStdString());
    // Writing the digits singly keeps a leading zero: 5 gives "FR05".
    return "FR" + QByteArray::number(n / 10) + QByteArray::number(n % 10);
}

QByteArray commandTelegram(const QString &caption)
{
    return toEightBit(caption);
}
