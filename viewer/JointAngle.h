// How a joint's value becomes its angle, the one rule for the viewer window and for
// everyone who must know the angle a value gives (panels, motion data out and in).
// Threads: any; it is a pure function.
#pragma once

#include <cstdint>

namespace marionette {

// Radians of value on a joint bound with offset and divisor. The difference is taken
// exactly: value - offset overflows 32 bits near the limits.
inline float jointAngle(std::int32_t value, std::int32_t offset, float divisor) {
    const double steps = static_cast<double>(value) - static_cast<double>(offset);
    return static_cast<float>(steps / static_cast<double>(divisor));
}

}  // namespace marionette
