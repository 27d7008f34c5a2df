#pragma once

#include "common/failure.h"

#include <QCommandLineParser>
#include <QString>

// Qt's message for a command line it could not parse, without its closing full stop, so that
// a program can go on with "; see --help".
QString parseErrorOf(const QCommandLineParser &parser);

// The command line is wrong, found by a step after the options were read (a file it names
// cannot be written): "why; see --help", with the exit status of wrong options, 2.
Failure commandLineRefusal(const QString &why);

// The command line is wrong: says "protokoll-cli: why; see --help" on standard error, in the
// program's name as the application has it, and returns the exit status of wrong options, 2.
// Nothing has been opened or sent by then.
int refuseCommandLine(const QString &why);

// The options could not be read into a plan: the command line is refused, unless a stop signal
// came while the files it names were read, which ends the program as its stops end it, with
// nothing done: "stopped by SIGTERM before nothingDone", and statusOf(the signal).
int refusePlan(const QString &why, const QString &nothingDone, int (*statusOf)(int signal));
