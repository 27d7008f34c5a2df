#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The value at fraction p (0 the least, 0.5 the median, 1 the most) of what a benchmark
// measured, the nearest rank; not a number where nothing was measured.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}
