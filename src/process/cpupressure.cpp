/*
 * Takes the machine's total processor wait out of the kernel's pressure text, or gives nothing
 * where the text has another form.
 */
#include "cpupressure.h"

#include <cstdlib>

CpuPressure::CpuPressure(const char *path)
    : m_file(path)
{}

std::optional<qint64> CpuPressure::someTotalUs() const
{
    // "some avg10=0.00 avg60=0.00 avg300=0.00 total=1234567", then the "full" line.
    const std::optional<QByteArray> text = m_file.read();
    if (!text || !text->startsWith("some "))
        return std::nullopt;
    const QByteArray line = text->left(text->indexOf('\n'));
    const qsizetype total = line.indexOf("total=");
    if (total < 0)
        return std::nullopt;
    bool ok = false;
    // Skips the six characters of "total=", leaving 1234567 in the example.
    const qint64 us = line.mid(total + 6).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(us) : std::nullopt;
}
