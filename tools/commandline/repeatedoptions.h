#pragma once

#include "process/expected.h"

#include <QCommandLineParser>
#include <QStringList>

// Every option of ours that takes a value takes one, but those named repeatable: given twice,
// it is refused, naming it, rather than the last one quietly winning ("--log x.csv --log
// y.csv", "-p COM2 -p COM1"). repeatable names every name of such an option ("b", "press").
Expected<void, QString> refuseRepeatedValues(const QCommandLineParser &parser,
                                             const QStringList &repeatable = {});

// What every program of ours refuses before it reads its options: an argument that is no
// option ("unexpected argument 'x'"), and a value given twice, as above.
Expected<void, QString> refuseStrayArguments(const QCommandLineParser &parser,
                                             const QStringList &repeatable = {});
