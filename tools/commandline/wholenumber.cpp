/*
 * Reads one integer option and holds it to its bounds, both included.
 */
#include "wholenumber.h"

Expected<int, QString> wholeNumber(const QCommandLineParser &parser, const NumberOption &option)
{
    // The fallback is returned without a look at least and most.
    if (!parser.isSet(option.name))
        return option.fallback;
    bool ok = false;
    const int value = parser.value(option.name).toInt(&ok);
    // toInt gives 0 for "2.5" or "10ms", which would pass a least of 0 if ok were not tested.
    if (ok && value >= option.least && value <= option.most)
        return value;
    return Unexpected{QStringLiteral("--%1 takes a whole number%2 from %3 to %4")
                          .arg(option.name, option.unit.isEmpty()
                                                ? QString()
                                                : QStringLiteral(" of ") + option.unit)
                          .arg(option.least)
                          .arg(option.most)};
}
