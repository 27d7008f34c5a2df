#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

// A link in a folder and the path it holds, as readlink gives it.
struct FolderLink
{
    QByteArray name;
    QByteArray target;

    bool operator==(const FolderLink &) const = default;
};

// A character device node in a folder, and what it opens.
struct FolderNode
{
    QByteArray name;
    dev_t rdev = 0;   // the device number
    dev_t device = 0; // the file system the node is on
    ino_t inode = 0;

    bool operator==(const FolderNode &) const = default;
};

// The links in folder, without those into /proc: /dev/stdin and its kin name a descriptor,
// not a device. Empty when the folder cannot be read.
//
// Every open asks for the links of /dev and /dev/serial/by-*, so a folder's listing is kept
// for as long as the folder stays as it was: a link is made, removed or pointed elsewhere only
// by changing its folder, which moves the folder's change time. Only the links are kept, never
// what they resolve to, since a link may lead through others that change on their own.
QList<FolderLink> linksIn(const QByteArray &folder);
// The character device nodes in folder, kept as its links are: a node made or removed changes
// its folder.
QList<FolderNode> nodesIn(const QByteArray &folder);
