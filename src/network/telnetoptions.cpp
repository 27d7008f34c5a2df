/*
 * Answers a telnet server's option commands and builds our own requests, as bytes the caller must
 * write. A request marks an option as sent; the server's consent, passed through answer, marks it
 * agreed. Both paths share the sent sets, so consent to a request is recorded without a reply.
 */
#include "telnetoptions.h"

#include "telnetstream.h"

QByteArray TelnetOptions::answer(char verb, quint8 option)
{
    using namespace Telnet;
    const bool ours = option == kBinary || option == kSuppressGoAhead;
    if (verb == DO || verb == DONT) {
        if (option == kComPortOption)
            m_serverSetsLine = verb == DO;
        const bool offered = ours || option == kComPortOption;
        if (verb == DO && offered && !m_willSent.contains(option)) {
            m_willSent.insert(option);
            m_willAgreed.insert(option);
            return command(WILL, option);
        }
        if (verb == DO && offered) {
            m_willAgreed.insert(option);
        } else if (verb == DO && !offered && !m_wontSent.contains(option)) {
            m_wontSent.insert(option);
            return command(WONT, option);
        } else if (verb == DONT && m_willSent.remove(option) && m_willAgreed.remove(option)) {
            // Both removals must succeed: after request sent WILL 44, a DONT clears only
            // m_willSent and gets no reply, and a later DO is answered with WILL again.
            return command(WONT, option);
        }
        return {};
    }
    // The server's WILL or WONT: an echo above all is refused, which would send the telegram
    // back as if the device had said it.
    if (verb == WILL && ours && !m_doSent.contains(option)) {
        m_doSent.insert(option);
        m_doAgreed.insert(option);
        return command(DO, option);
    }
    if (verb == WILL && ours) {
        m_doAgreed.insert(option);
    } else if (verb == WILL && !ours && !m_dontSent.contains(option)) {
        // Nothing takes it out again, so a repeated WILL gets silence.
        m_dontSent.insert(option);
        return command(DONT, option);
    } else if (verb == WONT && m_doSent.remove(option) && m_doAgreed.remove(option)) {
        return command(DONT, option);
    }
    return {};
}

QByteArray TelnetOptions::request(const QList<std::pair<char, quint8>> &wanted)
{
    QByteArray asked;
    for (const auto &[verb, option] : wanted) {
        QSet<quint8> &sent = verb == Telnet::WILL ? m_willSent : m_doSent;
        if (!sent.contains(option)) {
            // Marked at once, so a pair repeated in wanted goes out once.
            sent.insert(option);
            asked += Telnet::command(verb, option);
        }
    }
    return asked;
}

bool TelnetOptions::inForce(char verb, quint8 option) const
{
    // A mode only asked for is not in force yet.
    return (verb == Telnet::WILL ? m_willAgreed : m_doAgreed).contains(option);
}
