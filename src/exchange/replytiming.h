#pragma once

#include <optional>

// When the answer's bytes arrived, in milliseconds after the telegram's last bit had left the
// wire (ReplyClock says how that moment is found). Empty when nothing arrived. On a line another
// machine serves they are the device's: the round trip is taken out of what arrived here.
struct ReplyTiming
{
    std::optional<double> firstByteMs = std::nullopt;
    std::optional<double> lastByteMs = std::nullopt;
    // The adapter's latency timer where it is above a millisecond: a USB adapter holds what it
    // received up to this long, so the times above include up to that much of its delay.
    std::optional<int> adapterHoldsMs = std::nullopt;
    // The last byte came within two byte times of the moment the answer was counted: the
    // device was still sending when the wait ended, and what was read may be only its start.
    bool stillArriving = false;
    // The network's share, taken out of the times above: the round trip to the machine that
    // serves the line. Added back, it gives the times as they arrived here.
    std::optional<double> roundTripMs = std::nullopt;

    bool operator==(const ReplyTiming &) const = default;
};
