#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QString>

// Bytes written as text on a command line, as protokoll-sim's --reply and protokoll-cli's
// --send take them: every byte as itself, and \r \n \t \0 \\ \xHH on top.

// Reads the escapes; anything else after a backslash is an error that says what is wrong.
Expected<QByteArray, QString> unescape(const QByteArray &text);
// The same for a text, taken as its UTF-8 bytes: "é" is C3 A9, as a terminal sends it.
Expected<QByteArray, QString> unescape(const QString &text);
// The other way, for printing bytes on one line: what unescape reads back.
QString escape(const QByteArray &bytes);
