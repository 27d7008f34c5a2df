#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>

// The command line's bytes as they came, taken once in main. Qt hands options over as text,
// and a path whose bytes are no UTF-8 (a link with an odd name) loses them on the way.
class RawArguments
{
public:
    RawArguments(int argc, char *argv[]);

    // The last value given to the option under any of its names ("p", "port"), as bytes:
    // "-p VALUE", "-pVALUE", "--port VALUE" or "--port=VALUE"; empty where it is not given.
    QByteArray valueOf(const QStringList &names) const;
    // Every value given to the option, in order.
    QByteArrayList valuesOf(const QStringList &names) const;

private:
    QByteArrayList m_arguments;
};
