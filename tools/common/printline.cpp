#include "printline.h"

#include "process/outputdeadline.h"

#include <QCoreApplication>

bool printLine(FILE *stream, const QString &text)
{
    // Straight to the descriptor, so that a reader who never reads holds a stopped run up no
    // longer than the stop's grace period.
    std::fflush(stream);
    const QByteArray line = text.toUtf8() + '\n';
    return writeOutput(::fileno(stream), line.constData(), line.size()).complete();
}

QString unwrittenOutputNote()
{
    const qint64 lost = OutputDeadline::abandonedBytes();
    return lost == 0 ? QString()
                     : QStringLiteral("%1 bytes of output were not written: nobody read them "
                                      "after the stop")
                           .arg(lost);
}

QString inProgramsName(const QString &text)
{
    return QCoreApplication::applicationName() + QStringLiteral(": ") + text;
}

bool printNote(const QString &text)
{
    return printLine(stderr, inProgramsName(text));
}
