#pragma once

#include "commandline/namedline.h"
#include "commandline/rawarguments.h"
#include "discovery/portnames.h"
#include "exchange/exchangeport.h"
#include "network/networkport.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The ports as the window would number them now. PROTOKOLL_ROOT puts a made-up /sys and /dev
// in place of the system's, for trying the numbering.
QList<PortEntry> currentPorts();

// The port of --port as the run presses on it: a COM name as the window lists it, a device
// path, which takes the COM name of the entry for the same device where there is one, or a
// line another machine serves.
struct ChosenPort
{
    NamedLine line;
    QList<PortEntry> table; // the window's, for a COM name
    QString comName;        // empty for a device the window does not list
    QString portSetting;    // what TComPort is set to: the COM name, or the path
};

// The --port value as a path the rest of the program can use; nullopt for none. A path whose
// bytes are no UTF-8 (a link with an odd name) is taken from argv as it stands and resolved to
// the device it names, whose path in /dev is plain.
std::optional<QString> portArgument(const QString &parsed, const RawArguments &raw);

ChosenPort choosePort(const NamedLine &line, const QList<PortEntry> &ports);

// The port a run presses on, local or another machine's, and the device its log names: the
// device path, or the URL.
struct RunPort
{
    std::unique_ptr<ExchangePort> port;
    QString device;
};
// note takes what a line another machine serves says once.
RunPort portFor(const ChosenPort &chosen, int connectTimeoutMs, const NetworkPort::TlsFiles &tls,
                const std::function<void(const QString &)> &note);
