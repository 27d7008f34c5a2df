/*
 * Finds option values in the untouched bytes of the command line, following the spellings Qt's
 * parser takes.
 */
#include "rawarguments.h"

RawArguments::RawArguments(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        m_arguments.append(QByteArray(argv[i]));
}

QByteArray RawArguments::valueOf(const QStringList &names) const
{
    // Later values override earlier ones.
    const QByteArrayList values = valuesOf(names);
    return values.isEmpty() ? QByteArray() : values.last();
}

QByteArrayList RawArguments::valuesOf(const QStringList &names) const
{
    QByteArrayList values;
    for (qsizetype i = 0; i < m_arguments.size(); ++i) {
        const QByteArray &arg = m_arguments[i];
        // What follows a bare -- is no option.
        if (arg == "--")
            break;
        for (const QString &name : names) {
            const QByteArray option = (name.size() == 1 ? "-" : "--") + name.toLatin1();
            // The value is stepped over, so it is not itself looked at as an option. An option
            // that comes last, with nothing after it, gives no value.
            if (arg == option && i + 1 < m_arguments.size())
                values << m_arguments[++i];
            else if (name.size() > 1 && arg.startsWith(option + '='))
                values << arg.mid(option.size() + 1);
            else if (name.size() == 1 && arg.size() > 2 && arg.startsWith(option) &&
                     !arg.startsWith("--"))
                values << arg.mid(2);
            else
                continue;
            break;
        }
    }
    return values;
}
