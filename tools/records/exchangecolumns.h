#pragma once

#include "outcomes.h"

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One exchange as the log keeps it.
struct LogRow
{
    QDateTime time;
    double elapsedS = 0; // since the run's first press
    QString comName;
    QString device;
    QByteArray telegram;
    Outcome outcome = Outcome::Answer;
    std::optional<int> count;
    QByteArray answer;
    QString value; // firstNumberIn(answer)
    QString shown; // the result line as the window shows it
    std::optional<double> firstByteMs;
    std::optional<double> lastByteMs;
    QString message; // of an open failure
    QString detail;
    QString verdict; // of --check: "passed", "failed: why"; empty without
    // Of a line another machine serves: the network's share, taken out of the byte times above.
    std::optional<double> roundTripMs;
};

// protokoll-cli's log as one table, a row a column: its name, what its cell holds, the log's
// text of it, and the number a spreadsheet keeps of it. The CSV, the spreadsheet and the
// column names read back are all made from it.
struct ExchangeLogColumn
{
    enum class Kind { Time, Text, Seconds, Milliseconds, Number };

    QLatin1String name;
    Kind kind;
    QString (*text)(const LogRow &row);
    // For the kinds that are numbers; empty for a cell left empty.
    std::optional<double> (*number)(const LogRow &row) = nullptr;
};
const QList<ExchangeLogColumn> &exchangeLogColumns();

// Their names, in order.
const QStringList &cliLogColumns();
