#pragma once

#include "process/expected.h"
#include "readingtext.h"

#include <QList>
#include <QString>

// protokoll-plot's own part: protokoll-cli, which loads no GUI library, never links it.

// Draws each series in a panel of its own, on one time axis, in order of first appearance:
// value over elapsed seconds, with a grid, and every exchange that gave no reading (an answer
// without a number, silence, Problem, an open failure) marked where it happened, each kind once
// in the legend, in colours no series uses; the title on top. path ends in .svg (Qt SVG) or
// .png, and is written whole or not at all. Needs a GUI application object (offscreen will
// do). Fails with the reason when the file cannot be written.
Expected<void, QString> drawReadings(const QList<Reading> &readings, const QString &title,
                                     const QString &path);
