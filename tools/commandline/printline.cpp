/*
 * Writes one line and flushes it, so that a failed write shows at once.
 */
#include "printline.h"

bool printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    return std::fflush(stream) == 0 && !std::ferror(stream);
}
