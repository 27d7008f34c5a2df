#pragma once

#include "records/outcomes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One exchange of a run as the plot shows it.
struct Reading
{
    QString series; // "Temperatur/1 FR11": one panel per telegram
    double elapsedS = 0;
    Outcome outcome = Outcome::Answer;
    std::optional<double> value; // of an answer that holds a number: the reading proper
};

// The readings as protokoll-cli hands them to protokoll-plot on its standard input: a first
// line "title<TAB>TEXT", then one reading a line: series, elapsed seconds, kind and value,
// separated by tabs; values in full precision.
QByteArray readingsAsText(const QList<Reading> &readings, const QString &title);
// And back; lines that are not readings are passed over.
struct TitledReadings
{
    QString title;
    QList<Reading> readings;
};
TitledReadings readingsFromText(const QByteArray &text);
