#pragma once

#include "datasheet/datasheet.h"
#include "exchange/commandbuttons.h"
#include "network/networkport.h"

#include <QByteArray>
#include <QMap>

#include <optional>

// One exchange of a round: a button's press, or bytes given with --send.
struct Step
{
    const CommandButton *button = nullptr; // a press
    QByteArray bytes;                      // sent as given, where there is no button
};

// How the presses of a run are made.
struct PressOptions
{
    int count = 1;                  // rounds of the presses
    int everyMs = 0;                // round k starts k * everyMs after the first; 0: at once
    int gapMs = 0;                  // pause between presses within a round
    int waitMs = 100;               // each exchange's wait for its answer
    int connectTimeoutMs = 0;       // of a line another machine serves
    NetworkPort::TlsFiles tls;      // of a line another machine serves through TLS
    bool discardBeforeSend = false; // --send as the command buttons run
    bool timing = false;            // put the reply times after each result line
    // --check's rules by telegram: each exchange is judged by them, where there are any.
    std::optional<QMap<QByteArray, AnswerRule>> rules;
};
