#pragma once

#include "datasheet.h"

#include "records/recording.h"

#include <QList>

// The data sheet a recording of a good device makes, a line for each request it holds that was
// answered: the device must answer as it did then,
// - byte for byte where the recorded answers never varied;
// - where they did, in their shape: one of their lengths, a digit where each of that length had
//   a digit, the same byte where each had the same, any byte elsewhere;
// - where they came in more lengths than a shape a length can name (a device that answers in
//   many lengths has no fixed form), only as long as the shortest to the longest;
// - with its last byte no later than the latest recorded plus toleranceMs.
// A request that was only ever met with silence says nothing of an answer and is left out.
// A rule that cannot be used is said, naming its request, before anything is sent.
Expected<QList<SheetLine>, QString> rulesFromRecording(const Recording &recording,
                                                       double toleranceMs);
