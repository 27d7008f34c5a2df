/*
 * Keeps a symbolic link pointing at the current pseudo-terminal, which plugIn() replaces.
 */
#include "linkedline.h"

#include <QFile>

#include <gtest/gtest.h>

LinkedLine::LinkedLine(const QString &linkName)
    : link(scratch.filePath(linkName))
{
    plugIn();
}

PseudoTerminal &LinkedLine::plugIn()
{
    device = std::make_unique<PseudoTerminal>();
    // QFile::link() does not replace an existing file, so the old link goes first.
    QFile::remove(link);
    EXPECT_TRUE(QFile::link(device->portPath(), link)) << link.toStdString();
    return *device;
}
