#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QString>

// Bytes written as text on a command line, as protokoll-sim's --reply and protokoll-cli's
// --send take them: printable ASCII as itself, and \r \n \t \0 \\ \xHH.

// Reads the escapes; anything else after a backslash, and a character beyond 8 bits, is an
// error that says what is wrong.
Expected<QByteArray, QString> unescape(const QString &text);
// The other way, for printing bytes on one line: what unescape reads back.
QString escape(const QByteArray &bytes);
