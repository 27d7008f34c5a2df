#include "parseerror.h"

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
