#pragma once

#include "commandline/namedline.h"
#include "commandline/rawarguments.h"
#include "pressoptions.h"
#include "process/expected.h"

#include <QCommandLineParser>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// What a command line asks protokoll-cli to do.
struct CliPlan
{
    bool listPorts = false;
    bool listButtons = false;
    NamedLine port;
    QList<Step> steps; // one round
    PressOptions presses;
    bool quiet = false;
    QString logPath;   // "-": standard output, in place of the result lines
    QString sheetPath; // --sheet, written when the run ends
    QString plotPath;
    QString checkPath; // --check: the data sheet each exchange is judged by (presses.rules)
    QString junitPath; // --junit, written when the run ends
};

// Sets up parser with protokoll-cli's options and its help text.
void describeOptions(QCommandLineParser &parser);

// Reads the parsed options, or says what is wrong with the command line.
Expected<CliPlan, QString> planOf(const QCommandLineParser &parser, const RawArguments &raw);

// "Btn_11\tTemperatur\t1\tFR11", one button a line.
QStringList buttonTable();
