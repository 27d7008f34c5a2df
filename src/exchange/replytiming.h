#pragma once

#include <optional>

// When the answer's bytes arrived, in milliseconds after the telegram had left (the write
// returned with the line drained). Empty when nothing arrived.
struct ReplyTiming
{
    std::optional<double> firstByteMs;
    std::optional<double> lastByteMs;

    bool operator==(const ReplyTiming &) const = default;
};
