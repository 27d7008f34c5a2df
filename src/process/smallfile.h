#pragma once

#include <QByteArray>

#include <optional>

// The whole of a small file such as those under /proc and /sys, read with plain reads: a press
// and the start-up read dozens of them, and QFile's open alone costs a few stats each. None
// where the file cannot be opened or read.
std::optional<QByteArray> readSmallFile(const QByteArray &path);

// A figure the kernel keeps in a file of a line or two, read again and again: the file stays
// open, and each look is one read from its start.
class KeptOpenFile
{
public:
    explicit KeptOpenFile(const char *path);
    ~KeptOpenFile();
    KeptOpenFile(const KeptOpenFile &) = delete;
    KeptOpenFile &operator=(const KeptOpenFile &) = delete;

    // Its first bytes now, up to 255; none where it cannot be read.
    std::optional<QByteArray> read() const;

private:
    int m_fd = -1;
};
