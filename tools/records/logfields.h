#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The fields of our logs as text, and back.

// A CSV field: quoted where it holds a comma, a quote or a line break, and kept from starting
// a formula in a spreadsheet ('=', '+', '-', '@', a tab or CR get a leading apostrophe). A plain
// decimal number ("-3.50") is no formula and stays as it is, so that it reads as a number.
QString csvField(const QString &text);
// A field read back: without the apostrophe csvField put before a formula's first character.
QString withoutFormulaGuard(const QString &field);

// "2026-12-16 09:41:07.250": local time with milliseconds, in the form spreadsheets read as a
// date and time.
QString logTime(const QDateTime &time);
// "UTC+01:00": the offset of that local time from UTC, in a column of its own.
QString utcOffset(const QDateTime &time);
// "1797500467.250": seconds since 1970-01-01 UTC, with milliseconds. A number to LibreOffice
// and Gnumeric alike, which agree on no text form of a date and time, and the same for the
// logs of two instruments whatever their time zones.
QString unixTime(const QDateTime &time);

// "02 34 32 37": bytes as the logs write them, and read back; none for a text that is not
// such bytes.
QString hexText(const QByteArray &bytes);
std::optional<QByteArray> bytesOfHex(const QString &hex);
// A time in milliseconds with two decimals, or empty for none.
QString millisecondsText(const std::optional<double> &ms);
