#pragma once

#include <QString>

// Opens path for appending and reading, as a log may be opened, and returns the descriptor; -1
// with the reason where it may not be. The path is walked a folder at a time:
// - a symbolic link on the way is followed only where the kernel's protected_symlinks rule
//   would follow it (the link is ours, or its folder's owner's), whatever that setting says
//   here, so that a link another user plants in a shared folder never takes the log elsewhere;
// - the file itself is never a link, and only a regular file is a log: a FIFO without a reader
//   would swallow the rows, a device or a socket is no record at all. Such a file is refused
//   before it is opened.
int openLogFile(const QString &path, QString *error);
