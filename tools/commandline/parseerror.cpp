#include "parseerror.h"

#include "exitstatus.h"
#include "printline.h"

#include <QCoreApplication>

QString parseErrorOf(const QCommandLineParser &parser)
{
    const QString text = parser.errorText();
    return text.endsWith(u'.') ? text.chopped(1) : text;
}

int refuseCommandLine(const QString &why)
{
    printLine(stderr,
              QStringLiteral("%1: %2; see --help").arg(QCoreApplication::applicationName(), why));
    return int(ExitStatus::UsageError);
}
