#include "smallfile.h"

#include <QFile>

KeptOpenFile::KeptOpenFile(const char *path)
{
    Q_UNUSED(path);
    // The figures read so are the Linux kernel's; Windows keeps none in files.
}

KeptOpenFile::~KeptOpenFile() = default;

std::optional<QByteArray> KeptOpenFile::read() const
{
    return std::nullopt;
}

std::optional<QByteArray> readSmallFile(const QByteArray &path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}
