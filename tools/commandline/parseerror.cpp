/*
 * Words the refusals of a command line: refusePlan falls back on refuseCommandLine, which prints
 * what commandLineRefusal builds and returns its status.
 */
#include "parseerror.h"

#include "common/printline.h"
#include "process/stopsignals.h"

QString parseErrorOf(const QCommandLineParser &parser)
{
    const QString text = parser.errorText();
    return text.endsWith(u'.') ? text.chopped(1) : text;
}

Failure commandLineRefusal(const QString &why)
{
    return Failure(ExitStatus::UsageError, why + QStringLiteral("; see --help"));
}

int refuseCommandLine(const QString &why)
{
    return endWith(commandLineRefusal(why));
}

int refusePlan(const QString &why, const QString &nothingDone, int (*statusOf)(int signal))
{
    const int signal = StopSignals::received();
    // After a signal, why goes unprinted, since the reading may have failed only because of the
    // stop.
    if (!signal)
        return refuseCommandLine(why);
    printNote(QStringLiteral("stopped by %1 before %2").arg(signalName(signal), nothingDone));
    return statusOf(signal);
}
