#pragma once

#include <QCommandLineParser>
#include <QString>

// Qt's message for a command line it could not parse, without its closing full stop, so that
// a program can go on with "; see --help".
QString parseErrorOf(const QCommandLineParser &parser);
