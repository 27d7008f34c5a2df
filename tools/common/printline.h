#pragma once

#include <QString>

#include <cstdio>

// Writes text in UTF-8 and a line end, and flushes, so that a script reading along sees it at
// once. False when the stream is gone.
bool printLine(FILE *stream, const QString &text);

// "protokoll-cli: text", in the program's name as the application has it.
QString inProgramsName(const QString &text);
// inProgramsName(text) on standard error: how every program of ours tells its user what
// happened.
bool printNote(const QString &text);

// "4096 bytes of output were not written: nobody read them after the stop", or empty where
// every byte went.
QString unwrittenOutputNote();
