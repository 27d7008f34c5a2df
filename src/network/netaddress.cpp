/*
 * Converts between a network line's URL and its parts. Parsing picks protocol and TLS from the
 * scheme, splits host from port, then checks both; a failure at any step gives nothing rather than
 * a half-filled address. The host is kept bare and gets its brackets back when written, so a
 * parsed address survives the round trip.
 */
#include "netaddress.h"

#include <algorithm>
#include <iterator>

QString NetAddress::url() const
{
    return (protocol == Protocol::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("socket")) +
           (tls ? QStringLiteral("+tls://") : QStringLiteral("://")) + hostAndPort();
}

QString NetAddress::hostAndPort() const
{
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

bool looksLikeNetAddress(const QString &name)
{
    return name.contains(QLatin1String("://"));
}

std::optional<NetAddress> netAddressOf(const QString &name)
{
    NetAddress address;
    QString rest;
    const struct
    {
        QLatin1String scheme;
        NetAddress::Protocol protocol;
        bool tls;
    } schemes[] = {
        {QLatin1String("rfc2217://"), NetAddress::Protocol::Rfc2217, false},
        {QLatin1String("socket://"), NetAddress::Protocol::Raw, false},
        {QLatin1String("rfc2217+tls://"), NetAddress::Protocol::Rfc2217, true},
        {QLatin1String("socket+tls://"), NetAddress::Protocol::Raw, true},
    };
    // The schemes include "://", so no entry is a prefix of another and their order does not
    // matter.
    const auto scheme = std::find_if(std::begin(schemes), std::end(schemes), [&](const auto &s) {
        return name.startsWith(s.scheme, Qt::CaseInsensitive);
    });
    if (scheme == std::end(schemes))
        return std::nullopt;
    address.protocol = scheme->protocol;
    address.tls = scheme->tls;
    rest = name.mid(scheme->scheme.size());
    // pyserial's URLs may carry options after the port ("?logging=debug"); ours carry none.
    qsizetype colon = -1;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        // The size is checked before the character behind the bracket is read. For "[::1]:3333",
        // close is 4, the host "::1" and colon 5.
        if (close < 0 || close + 1 >= rest.size() || rest[close + 1] != u':')
            return std::nullopt;
        address.host = rest.mid(1, close - 1);
        colon = close + 1;
        if (!address.host.contains(u':'))
            return std::nullopt;
    } else {
        colon = rest.lastIndexOf(u':');
        // Refuses both a missing colon (-1) and an empty host (0).
        if (colon <= 0)
            return std::nullopt;
        address.host = rest.left(colon);
        // An unbracketed "::1:3333" splits into "::1" and 3333, but could as well be all address,
        // so it is refused.
        if (address.host.contains(u':'))
            return std::nullopt;
    }
    const QString port = rest.mid(colon + 1);
    // Digits only: a number reader takes " 80" and "+80" as well.
    const bool digits = !port.isEmpty() && std::all_of(port.cbegin(), port.cend(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    bool ok = false;
    // Read wider than a port, so that 65536 is refused here instead of wrapping to 0 in quint16.
    const uint number = port.toUInt(&ok, 10);
    if (!digits || !ok || number < 1 || number > 65535 || address.host.isEmpty())
        return std::nullopt;
    // Refuses URL parts caught up in the host, as in "user@bench7:3333".
    for (QChar c : std::as_const(address.host)) {
        if (c.isSpace() || c == u'/' || c == u'?' || c == u'#' || c == u'@')
            return std::nullopt;
    }
    address.port = quint16(number);
    return address;
}
