#pragma once

#include <QByteArray>

#include <optional>

// The whole of a small file such as those under /proc and /sys, read with plain reads: a press
// and the start-up read dozens of them, and QFile's open alone costs a few stats each. None
// where the file cannot be opened or read.
std::optional<QByteArray> readSmallFile(const QByteArray &path);
