#pragma once

#include "network/netaddress.h"
#include "process/expected.h"

#include <QString>

#include <optional>
#include <variant>

// A line as a command line names it, sorted once, as the options are read, and taken in that
// form by everything after: a COM name as the window numbers the ports ("com3" in any letter
// case, as Windows takes it), a line another machine serves ("rfc2217://bench:3333"), or else
// the path of a device.
class NamedLine
{
public:
    NamedLine() = default;
    // The line text names; the reason where it looks like a network line (it has a scheme)
    // but is none this program reaches, so that it is never looked for as a device.
    static Expected<NamedLine, QString> of(const QString &text);

    std::optional<int> comNumber() const;
    const NetAddress *netAddress() const { return std::get_if<NetAddress>(&m_line); }
    bool isDevicePath() const { return std::holds_alternative<std::monostate>(m_line); }
    // "COM3"; the path as given; the URL as given.
    const QString &text() const { return m_text; }

private:
    QString m_text;
    std::variant<std::monostate, int, NetAddress> m_line; // a path, a COM number, an address
};
