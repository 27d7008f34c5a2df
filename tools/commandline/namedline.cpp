/*
 * Sorts a name by trying a COM name first, then a network address, and taking whatever is left as
 * a device path.
 */
#include "namedline.h"

#include "discovery/portnames.h"

Expected<NamedLine, QString> NamedLine::of(const QString &text)
{
    NamedLine named;
    // One upper-cased form serves the lookup and the stored text, so "com3" becomes "COM3"; a path
    // below keeps its letter case.
    if (const auto number = portNumber(text.toUpper())) {
        named.m_text = text.toUpper();
        named.m_line = *number;
        return named;
    }
    named.m_text = text;
    // m_line still holds monostate here, which isDevicePath() tests for.
    if (!looksLikeNetAddress(text))
        return named;
    const auto address = netAddressOf(text);
    if (!address)
        return Unexpected{QStringLiteral("'%1' is no line this program reaches: give "
                                         "rfc2217://HOST:PORT or socket://HOST:PORT (either "
                                         "+tls), an IPv6 address in brackets")
                              .arg(text)};
    named.m_line = *address;
    return named;
}

std::optional<int> NamedLine::comNumber() const
{
    if (const int *number = std::get_if<int>(&m_line))
        return *number;
    return std::nullopt;
}
