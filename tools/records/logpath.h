#pragma once

#include "process/expected.h"

#include <QByteArray>
#include <QString>

// The rules by which our programs reach the files they write and read.

// Opens path for appending and reading, as a log may be opened, and returns the descriptor, or
// the reason where it may not be. The path is walked a folder at a time:
// - a symbolic link on the way is followed only where the kernel's protected_symlinks rule
//   would follow it (the link is ours, or its folder's owner's), whatever that setting says
//   here, so that a link another user plants in a shared folder never takes the log elsewhere;
// - the file itself is never a link, and only a regular file is a log: a FIFO without a reader
//   would swallow the rows, a device or a socket is no record at all. Such a file is refused
//   before it is opened.
Expected<int, QString> openLogFile(const QString &path);

// The whole of a file that a program reads (a recording, a table of replies). A symbolic link
// on the way, the file itself included, is followed only where it is ours or root's: another
// user's link, even in their own folder, would let them choose what we read and print in our
// messages, whatever protected_symlinks says. Only a regular file is read, and one of at most
// mostBytes: a FIFO, a device or a socket is refused before it is opened, so that neither an open
// that waits for a writer nor an endless device holds the program up. Fails with the reason.
Expected<QByteArray, QString> readInputFile(const QString &path, qint64 mostBytes);

// The bound for the files our programs read: about a hundred thousand rows of a log.
inline constexpr qint64 kMostInputBytes = 16 * 1024 * 1024;

// A file written whole at the end of a run (a spreadsheet), by the log's rules for the way
// there: it replaces a regular file of our own of that name, never a link or another user's
// file, and is put in its place only once it is whole, so that a full disk leaves the old one.
Expected<void, QString> writeWholeFile(const QString &path, const QByteArray &content);
// Whether writeWholeFile may write there, asked before a run starts.
Expected<void, QString> mayWriteWholeFile(const QString &path);
