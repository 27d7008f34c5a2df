#pragma once

#include "commandline/rawarguments.h"
#include "datasheet/datasheet.h"
#include "exchange/commandbuttons.h"
#include "network/networkport.h"
#include "process/expected.h"

#include <QCommandLineParser>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One exchange of a round: a button's press, or bytes given with --send.
struct Step
{
    const CommandButton *button = nullptr; // a press
    QByteArray bytes;                      // sent as given, where there is no button
};

// What a command line asks protokoll-cli to do.
struct CliPlan
{
    bool listPorts = false;
    bool listButtons = false;
    QString port;
    QList<Step> steps;              // one round
    bool discardBeforeSend = false; // --send runs as the command buttons do
    int count = 1;                  // rounds
    int everyMs = 0;                // the rounds' period; 0: one after the other
    int gapMs = 0;                  // between the steps of a round
    int waitMs = 100;               // each exchange's wait for its answer
    int connectTimeoutMs = 0;       // of a line another machine serves
    NetworkPort::TlsFiles tls;      // of a line another machine serves through TLS
    bool timing = false;
    bool quiet = false;
    QString logPath;   // "-": standard output, in place of the result lines
    QString sheetPath; // --sheet, written when the run ends
    QString plotPath;
    QString checkPath;                  // --check: the data sheet each exchange is judged by
    QMap<QByteArray, AnswerRule> rules; // its rules by telegram
    QString junitPath;                  // --junit, written when the run ends
};

// Sets up parser with protokoll-cli's options and its help text.
void describeOptions(QCommandLineParser &parser);

// Reads the parsed options, or says what is wrong with the command line.
Expected<CliPlan, QString> planOf(const QCommandLineParser &parser, const RawArguments &raw);

// "Btn_11\tTemperatur\t1\tFR11", one button a line.
QStringList buttonTable();
