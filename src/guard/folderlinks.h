#pragma once

#include <QByteArray>
#include <QList>

// A link in a folder and the path it holds, as readlink gives it.
struct FolderLink
{
    QByteArray name;
    QByteArray target;

    bool operator==(const FolderLink &) const = default;
};

// The links in folder, without those into /proc: /dev/stdin and its kin name a descriptor,
// not a device. Empty when the folder cannot be read.
//
// Every open asks for the links of /dev and /dev/serial/by-*, so a folder's listing is kept
// for as long as the folder stays as it was: a link is made, removed or pointed elsewhere only
// by changing its folder, which moves the folder's change time. Only the links are kept, never
// what they resolve to, since a link may lead through others that change on their own.
QList<FolderLink> linksIn(const QByteArray &folder);
