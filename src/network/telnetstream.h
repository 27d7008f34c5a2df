#pragma once

#include <QByteArray>
#include <QList>

// The telnet framing of a byte stream (RFC 854, 855): data with 0xFF doubled, option
// commands, and subnegotiations. Reads any stream without trusting it: a command split over
// two reads is joined, and a subnegotiation longer than any this program takes is cut short
// rather than held in memory.
namespace Telnet {
inline constexpr char IAC = char(255);
inline constexpr char DONT = char(254);
inline constexpr char DO = char(253);
inline constexpr char WONT = char(252);
inline constexpr char WILL = char(251);
inline constexpr char SB = char(250);
inline constexpr char SE = char(240);

inline constexpr quint8 kBinary = 0;
inline constexpr quint8 kSuppressGoAhead = 3;
inline constexpr quint8 kComPortOption = 44; // RFC 2217
inline constexpr quint8 kTimingMark = 6;     // RFC 860

// Data as telnet carries it: every 0xFF doubled.
QByteArray escaped(const QByteArray &data);
// IAC WILL option, IAC DO option, ...
QByteArray command(char verb, quint8 option);
// IAC SB option payload IAC SE, 0xFF in the payload doubled.
QByteArray subnegotiation(quint8 option, const QByteArray &payload);
} // namespace Telnet

// What came in, in the order it came: data, an option command, a subnegotiation.
struct TelnetEvent
{
    enum class Kind { Data, Command, Subnegotiation };
    Kind kind = Kind::Data;
    char verb = 0; // WILL, WONT, DO, DONT for a command
    quint8 option = 0;
    QByteArray payload; // the data, or a subnegotiation's, undoubled
};

class TelnetDecoder
{
public:
    // The longest subnegotiation kept; the RFC 2217 ones are a few bytes.
    static constexpr qsizetype kMostPayload = 256;

    // What bytes hold, in order; the data between two commands as one event.
    QList<TelnetEvent> feed(const QByteArray &bytes);
    // Subnegotiations cut short so far, for a peer that sends nonsense.
    int cutShort() const { return m_cutShort; }
    // Inside a subnegotiation that has not ended yet: what comes is held as part of it.
    bool inSubnegotiation() const
    {
        return m_state == State::SbOption || m_state == State::SbData || m_state == State::SbIac;
    }

private:
    struct Output;
    // One function a state that has more than one way on.
    void inData(char c, Output &out);
    void afterIac(char c, Output &out);
    void inSubnegotiation(char c);
    void afterIacInSubnegotiation(char c, Output &out);
    void keepInSubnegotiation(char c);

    enum class State { Data, Iac, Option, SbOption, SbData, SbIac, DroppedOption };
    State m_state = State::Data;
    char m_verb = 0;
    TelnetEvent m_sb;
    bool m_sbTooLong = false;
    int m_cutShort = 0;
};
