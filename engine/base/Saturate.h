#pragma once
// Number conversions that saturate instead of overflowing: scripts and servers hand over
// doubles of any size, and a plain cast of an out-of-range double is undefined behaviour.
#include <cmath>
#include <limits>
#include <type_traits>

namespace engine {

// Truncates toward zero and saturates, so huge or NaN numbers give defined integers; floats
// overflow to infinity.
template <typename T>
T saturate(double v) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (std::isnan(v)) return 0;
        if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, float>) {
        if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
        if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(v);
    } else {
        return static_cast<T>(v);
    }
}

} // namespace engine
