/*
 * Converts a control's position to an input value and back, over ranges that may run downwards,
 * and picks an input's default range by whether it is one of a Marionette's joints.
 */
#include "host/controls/Scale.h"

#include "module/Inspect.h"
#include "platform/host/JFramework.h"

#include <algorithm>
#include <cmath>

ValueRange inputRange(JModuleObj& module, const MarionetteInspector* inspector, int input) {
    MarionetteState state{};
    const bool joint = inspector && inspector->state(&module, &state) && input >= 0 && input < state.jointCount;
    return joint ? ValueRange{0, 65535} : ValueRange{0, 1};
}

std::optional<int> scaledValue(double position, ValueRange range) {
    if (std::isnan(position)) return std::nullopt;
    position = std::clamp(position, 0.0, 1.0);
    // Widened to double first, since high - low can overflow an int. With {100, 0}, 0.25 gives 75.
    const double value = range.low + position * (static_cast<double>(range.high) - range.low);
    return static_cast<int>(std::round(value));  // between low and high: an int
}

double positionOf(int value, ValueRange range) {
    if (range.low == range.high) return 0.0;
    // Both differences change sign in a downward range, so 75 in {100, 0} gives 0.25 again.
    const double position = (static_cast<double>(value) - range.low) / (static_cast<double>(range.high) - range.low);
    return std::clamp(position, 0.0, 1.0);
}
