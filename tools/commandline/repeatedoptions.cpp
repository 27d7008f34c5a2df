/*
 * Checks a command line that is already parsed, stray arguments before repeated values, and
 * reports only the first fault found.
 */
#include "repeatedoptions.h"

Expected<void, QString> refuseRepeatedValues(const QCommandLineParser &parser,
                                             const QStringList &repeatable)
{
    QStringList looked;
    // optionNames() lists a name again for each time it was given, so looked keeps it from being
    // checked twice.
    for (const QString &name : parser.optionNames()) {
        if (looked.contains(name))
            continue;
        looked << name;
        // values() counts the option under all its names: "-p COM2 --port COM1" is twice.
        const QStringList values = parser.values(name);
        // A flag has no values and may be repeated. "-p COM2 --port COM1" fails at "p", with two
        // values, as "-p is given 2 times".
        if (values.size() > 1 && !repeatable.contains(name))
            return Unexpected{
                QStringLiteral("%1%2 is given %3 times; it takes one value")
                    .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name)
                    .arg(values.size())};
    }
    return {};
}

Expected<void, QString> refuseStrayArguments(const QCommandLineParser &parser,
                                             const QStringList &repeatable)
{
    if (!parser.positionalArguments().isEmpty())
        return Unexpected{
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())};
    return refuseRepeatedValues(parser, repeatable);
}
