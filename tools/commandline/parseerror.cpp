/*
 * Words the refusal of a wrong command line: Qt's message loses its full stop because more text
 * follows it.
 */
#include "parseerror.h"

#include "common/exitstatus.h"
#include "common/printline.h"

QString parseErrorOf(const QCommandLineParser &parser)
{
    const QString text = parser.errorText();
    return text.endsWith(u'.') ? text.chopped(1) : text;
}

int refuseCommandLine(const QString &why)
{
    printNote(why + QStringLiteral("; see --help"));
    return int(ExitStatus::UsageError);
}
