#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kest {
namespace nvdefs {

// Conversions between the number types of raw values that never run into undefined
// behaviour: out-of-range doubles saturate, NaN becomes 0 for integers.

inline int64_t truncateToInt64(double value)
{
    if (std::isnan(value)) return 0;
    // 2^63 is the first double above the range
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Doubles of this magnitude and above round to an infinite float (FLT_MAX plus half its
// last step); those below round to a finite one.
constexpr double floatRoundingLimit = 3.4028235677973366e38;

// A double as float or double, rounded to the nearest as the hardware conversion would,
// also beyond the float range, where the plain cast is undefined.
template <typename T> T toFloating(double value)
{
    if constexpr (std::is_same<T, float>::value) {
        if (value >= floatRoundingLimit) return std::numeric_limits<float>::infinity();
        if (value <= -floatRoundingLimit) return -std::numeric_limits<float>::infinity();
        if (value > FLT_MAX) return FLT_MAX;
        if (value < -FLT_MAX) return -FLT_MAX;
        return static_cast<float>(value);
    } else {
        return value;
    }
}

// Equal, NaN counting as equal to NaN.
inline bool sameNumber(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

template <typename T> bool isNegative(T value)
{
    if constexpr (std::is_signed<T>::value) return value < 0;
    else return false;
}

template <typename T> int64_t toInt64(T value)
{
    if constexpr (std::is_floating_point<T>::value) return truncateToInt64(static_cast<double>(value));
    else return static_cast<int64_t>(value);
}

} // namespace nvdefs
} // namespace kest
