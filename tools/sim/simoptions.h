#pragma once

#include "process/expected.h"
#include "records/recording.h"
#include "replytable.h"
#include "simulator.h"

#include <QCommandLineParser>
#include <QString>

// What a command line asks protokoll-sim to do.
struct SimPlan
{
    QString linkPath;   // empty: the default place for this user
    QString devicePath; // a real port to serve instead; empty for a virtual one
    QString readyFile;
    ReplyTable table = ReplyTable::builtIn();
    SimFaults faults;
    int lineRate = Simulator::defaultLineRate();
    int resyncPauseMs = TelegramFramer::kDefaultResyncPauseMs;
    std::optional<Recording> recording; // --replay
};

// Sets up parser with protokoll-sim's options and its help text.
void describeSimOptions(QCommandLineParser &parser);

// Reads the parsed options; or why the command line is wrong, naming the option.
Expected<SimPlan, QString> simPlanOf(const QCommandLineParser &parser);
