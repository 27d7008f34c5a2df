#pragma once

#include <QCommandLineParser>
#include <QString>

// Qt's message for a command line it could not parse, without its closing full stop, so that
// a program can go on with "; see --help".
QString parseErrorOf(const QCommandLineParser &parser);

// The command line is wrong: says "protokoll-cli: why; see --help" on standard error, in the
// program's name as the application has it, and returns the exit status of wrong options, 2.
// Nothing has been opened or sent by then.
int refuseCommandLine(const QString &why);
