/*
 * Wraps strerror, decoding its text from the locale's 8-bit encoding.
 */
#include "systemerror.h"

#include <cstring>

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
