#pragma once

#include <QByteArray>
#include <QList>

// A name in a folder as the directory itself lists it. Scans that run at every press use
// this in place of QDir, which stats every entry: /dev holds hundreds of nodes and
// /sys/class/tty dozens, and a directory entry already says which of them are links.
struct FolderEntry
{
    QByteArray name;
    bool isLink = false;
    bool isFolder = false;
};

// The entries of folder, without "." and "..", in the order the file system gives them;
// empty when the folder cannot be read. Only a file system that leaves the type unknown
// costs a stat.
QList<FolderEntry> folderEntries(const QByteArray &folder);
