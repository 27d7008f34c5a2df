#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>

#include <utility>

// The spreadsheets of Debian reading our files, as a test engineer would open them.

// The environment for a spreadsheet program whose settings and caches go to folder, not to the
// home folder of whoever runs the tests.
QProcessEnvironment scratchHome(const QString &folder);

// A cell as Gnumeric's own file has it: its ValueType (40 a number, 60 a text; a date and time
// is a number with a date format) and its value.
using GnumericCell = std::pair<QString, QString>;

// What Gnumeric's ssconvert makes of file, converted in scratchFolder: the cells by row and
// column, counted from 0; empty where it could not be read.
QMap<std::pair<int, int>, GnumericCell> gnumericCells(const QString &file,
                                                      const QString &scratchFolder);
