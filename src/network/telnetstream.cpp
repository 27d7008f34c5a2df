/*
 * Frames outgoing bytes as telnet and takes incoming ones apart, byte by byte, into events. The
 * decoder's state outlives a feed, so a command or subnegotiation split between two reads resumes
 * where it stopped. Plain data is handed out at the latest when its feed ends. Finished commands
 * and subnegotiations go through Output, which puts the data that came before them ahead of them.
 */
#include "telnetstream.h"

#include <utility>

namespace Telnet {

QByteArray escaped(const QByteArray &data)
{
    if (!data.contains(IAC))
        return data;
    QByteArray out;
    out.reserve(data.size() + 8);
    for (char c : data) {
        out += c;
        if (c == IAC)
            out += IAC;
    }
    return out;
}

QByteArray command(char verb, quint8 option)
{
    return QByteArray() + IAC + verb + char(option);
}

QByteArray subnegotiation(quint8 option, const QByteArray &payload)
{
    // Only the payload is doubled, never the framing: option 44 with payload 01 FF goes out as FF
    // FA 2C 01 FF FF FF F0.
    return QByteArray() + IAC + SB + char(option) + escaped(payload) + IAC + SE;
}

} // namespace Telnet

// What a feed has made so far: the events, and the data since the last of them.
struct TelnetDecoder::Output
{
    QList<TelnetEvent> events;
    QByteArray data;

    void flushData()
    {
        // Two commands in a row get no empty data event between them, and the exchange leaves the
        // buffer empty for the next run.
        if (!data.isEmpty())
            events.append({TelnetEvent::Kind::Data, 0, 0, std::exchange(data, {})});
    }
    void append(const TelnetEvent &event)
    {
        flushData();
        events.append(event);
    }
};

QList<TelnetEvent> TelnetDecoder::feed(const QByteArray &bytes)
{
    Output out;
    for (char c : bytes) {
        switch (m_state) {
        case State::Data:
            inData(c, out);
            break;
        case State::Iac:
            afterIac(c, out);
            break;
        case State::Option:
            out.append({TelnetEvent::Kind::Command, m_verb, quint8(c), {}});
            m_state = State::Data;
            break;
        case State::SbOption:
            // A fresh event drops the payload of the subnegotiation before it.
            m_sb = {TelnetEvent::Kind::Subnegotiation, 0, quint8(c), {}};
            m_sbTooLong = false;
            m_state = State::SbData;
            break;
        case State::SbData:
            inSubnegotiation(c);
            break;
        case State::SbIac:
            afterIacInSubnegotiation(c, out);
            break;
        case State::DroppedOption:
            m_state = State::Data;
            break;
        }
    }
    // Data does not wait for a command to follow, so a run split over two feeds gives two events.
    out.flushData();
    return out.events;
}

void TelnetDecoder::inData(char c, Output &out)
{
    if (c == Telnet::IAC)
        m_state = State::Iac;
    else
        out.data += c;
}

void TelnetDecoder::afterIac(char c, Output &out)
{
    using namespace Telnet;
    if (c == IAC) {
        out.data += IAC;
        m_state = State::Data;
    } else if (c == WILL || c == WONT || c == DO || c == DONT) {
        m_verb = c;
        m_state = State::Option;
    } else if (c == SB) {
        m_state = State::SbOption;
    } else {
        // NOP, GA, a stray SE and the other two-byte commands carry nothing for us.
        m_state = State::Data;
    }
}

void TelnetDecoder::keepInSubnegotiation(char c)
{
    // Counted undoubled: the 257th byte sets the mark, and the rest is read to its end but not
    // kept.
    if (m_sb.payload.size() < kMostPayload)
        m_sb.payload += c;
    else
        m_sbTooLong = true;
}

void TelnetDecoder::inSubnegotiation(char c)
{
    if (c == Telnet::IAC)
        m_state = State::SbIac;
    else
        keepInSubnegotiation(c);
}

void TelnetDecoder::afterIacInSubnegotiation(char c, Output &out)
{
    using namespace Telnet;
    if (c == IAC) {
        keepInSubnegotiation(IAC);
        m_state = State::SbData;
        return;
    }
    // IAC SE ends it; any other command inside one is a broken peer's, and ends it as well,
    // dropped with it: its option byte, too, is no data.
    if (c == SE && !m_sbTooLong)
        out.append(m_sb);
    else
        ++m_cutShort;
    const bool optionFollows = c == WILL || c == WONT || c == DO || c == DONT;
    m_state = optionFollows ? State::DroppedOption : State::Data;
}
