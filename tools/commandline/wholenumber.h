#pragma once

#include "process/expected.h"

#include <QCommandLineParser>
#include <QString>

// A whole-number option with its bounds, as both command-line programs take them.
struct NumberOption
{
    QString name; // "gap", without the dashes
    int least;
    int most;
    int fallback;      // where the option is not given
    QString unit = {}; // "milliseconds", for the message
};

// The option's value; or, for a value that is no whole number within the bounds, the message
// that names the option: "--gap takes a whole number of milliseconds from 0 to 3600000".
Expected<int, QString> wholeNumber(const QCommandLineParser &parser, const NumberOption &option);
