#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One exchange of a run as the plot shows it.
struct Reading
{
    enum class Kind { Value, Answer, Silence, Problem }; // Answer: one without a number

    QString series; // "Temperatur/1 FR11": one line per telegram
    double elapsedS = 0;
    Kind kind = Kind::Value;
    double value = 0;
};

// The readings as protokoll-cli hands them to protokoll-plot on its standard input, one a
// line: series, elapsed seconds, kind and value, separated by tabs; values in full precision.
QByteArray readingsAsText(const QList<Reading> &readings);
// And back; lines that are not readings are passed over.
QList<Reading> readingsFromText(const QByteArray &text);

// Draws value over elapsed seconds, one line per series in order of first appearance,
// labelled, with silence and Problem marked on the time axis where they happened. path ends in
// .svg (Qt SVG) or .png. Needs a GUI application object (offscreen will do). False, with the
// reason, when the file cannot be written.
bool drawReadings(const QList<Reading> &readings, const QString &path, QString *error);
