#pragma once

#include <optional>

// When the answer's bytes arrived, in milliseconds after the telegram's last bit had left the
// wire (ReplyClock says how that moment is found). Empty when nothing arrived.
struct ReplyTiming
{
    std::optional<double> firstByteMs;
    std::optional<double> lastByteMs;
    // The adapter's latency timer where it is above a millisecond: a USB adapter holds what it
    // received up to this long, so the times above include up to that much of its delay.
    std::optional<int> adapterHoldsMs;
    // The last byte came within two byte times of the moment the answer was counted: the
    // device was still sending when the wait ended, and what was read may be only its start.
    bool stillArriving = false;

    bool operator==(const ReplyTiming &) const = default;
};
