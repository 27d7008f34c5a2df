#pragma once

#include "commandline/namedline.h"
#include "link/comsettings.h"
#include "network/networkport.h"
#include "process/expected.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// What a command line asks protokoll-tap to do: forward between a device and a virtual port,
// or listen beside a conversation on two receive-only ports.
struct TapPlan
{
    NamedLine device;        // between: the real line to the device; empty beside
    QString linkPath;        // between: where the virtual port goes; empty for the default place
    QList<NamedLine> listen; // beside: the port that hears the host, then the one that hears
                             // the device
    int bitRate = TComSettings().bitsPerSecond();
    int pauseMs = 40;
    int connectTimeoutMs =
        NetworkPort::kDefaultConnectTimeoutMs; // for a line another machine serves
    QString logPath;                           // empty: no log; "-": standard output
    TlsFiles tls;                              // for a line another machine serves through TLS
};

// Sets up parser with protokoll-tap's options and its help text.
void describeTapOptions(QCommandLineParser &parser);

// Reads the parsed options; or why the command line is wrong, naming the option.
Expected<TapPlan, QString> tapPlanOf(const QCommandLineParser &parser);
