#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// The records of a CSV text as RFC 4180 has them: fields in double quotes may hold commas,
// doubled quotes and line breaks; records end in CR LF or LF. Fails, naming the line, for a
// quoted field that never ends.
Expected<QList<QStringList>, QString> csvRecords(const QString &text);
