#pragma once

#include "datasheet.h"

#include "records/recording.h"

#include <QList>

// The data sheet a recording of a good device makes, a line for each request it holds that was
// answered: the device must answer as it did then,
// - byte for byte where the recorded answers never varied;
// - where they did, in their shape: one of their lengths, a digit where each of that length had
//   a digit, the same byte where each had the same, any byte elsewhere;
// - with its last byte no later than the latest recorded plus toleranceMs.
// A request that was only ever met with silence says nothing of an answer and is left out.
QList<SheetLine> rulesFromRecording(const Recording &recording, double toleranceMs);
