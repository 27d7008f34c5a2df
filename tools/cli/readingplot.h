#pragma once

#include "process/expected.h"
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

// Draws each series in a panel of its own, on one time axis, in order of first appearance:
// value over elapsed seconds, with a grid, and every exchange that gave no reading (an answer
// without a number, silence, Problem, an open failure) marked where it happened, each kind once
// in the legend, in colours no series uses; the title on top. path ends in .svg (Qt SVG) or
// .png, and is written whole or not at all. Needs a GUI application object (offscreen will
// do). Fails with the reason when the file cannot be written.
Expected<void, QString> drawReadings(const QList<Reading> &readings, const QString &title,
                                     const QString &path);
