#pragma once
// Float to integer as every "truncate to iN" of a value from a request, the registry or a file: towards
// zero, clamped to the target's range, NaN gives 0. A plain cast of such values is undefined behaviour.
#include <cmath>
#include <concepts>
#include <limits>

template <std::integral Int>
constexpr Int SaturatingTruncate(double x)
{
    if (x != x) {
        return 0;
    }
    if (x >= double(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    if (x <= double(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    return static_cast<Int>(x);
}
