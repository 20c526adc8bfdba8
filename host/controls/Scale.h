// The one rule by which a controller's position (an OSC float, a MIDI control's steps)
// lands on an input, and its way back for feedback. Every door that takes such values
// goes through here, so a fader means the same whatever carries it.
// Threads: pure functions, any thread.
#pragma once

#include <optional>

class JModuleObj;
struct MarionetteInspector;

// The input values that a controller's 0.0 and 1.0 stand for. low may be above high: the
// control then runs the other way.
struct ValueRange {
    int low = 0;
    int high = 65535;
    bool operator==(const ValueRange&) const = default;
};

// An input's whole range: 0 to 65535 for a joint, 0 to 1 for a top input (freeze, a
// behaviour), which takes any value alike.
ValueRange inputRange(JModuleObj& module, const MarionetteInspector* inspector, int input);

// A position in [0, 1] to an input value: low + position * (high - low), rounded to the
// nearest (halves away from zero). Below 0 counts as 0 and above 1 as 1 (a controller a
// hair past its end stays at the end); NaN is no position: none.
std::optional<int> scaledValue(double position, ValueRange range);

// The way back: the position in [0, 1] that gives value (clamped to the range's ends).
// A range of one value gives 0.
double positionOf(int value, ValueRange range);

// A controller's steps (0 .. steps - 1, a MIDI control's 127 or 16383) as a position:
// the first step is 0.0 and the last 1.0.
inline double stepPosition(int step, int last) { return last > 0 ? static_cast<double>(step) / last : 0.0; }
