#pragma once

#include <QtGlobal>

#include <chrono>

// Nanoseconds on the steady clock, which no change of the wall clock moves: for the times of
// bytes on a line.
inline qint64 monotonicNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
