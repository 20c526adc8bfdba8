// A layer recorded over a take (an overdub): the joints chosen follow the hand from where
// recording started to where it stopped and the take everywhere else. The new take is the
// old one line for line (every other input's `send`s, and every other line, the same
// bytes at the same scene times), with the chosen joints' `send`s inside the span left
// out, the hand's values put in at their times (an `advance` they fall inside is split
// there, to the nanosecond), and at the span's end each chosen joint given back the
// value the take had for it then (only when it differs from the hand's last one, and not
// at the take's end: nothing plays after it, so the take ends on the hand's values).
// A joint the take never gave a value before the span's end keeps the hand's last one.
// Threads: the caller's; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A value the hand gave while the layer was recorded, at scene time of the take (ns).
struct LayerValue {
    std::int64_t time = 0;
    std::string module;
    int input = 0;
    int value = 0;
};

struct Layer {
    std::int64_t from = 0, to = 0;                 // the span, ns of the take's scene time
    std::set<std::pair<std::string, int>> joints;  // module and input: those that follow the hand
    std::vector<LayerValue> hand;                  // in the order they came; others than joints' are left out
    std::string note;                              // one comment line put after the take's first comments
};

// The input a take's word names in a module (-1: none known): the session's rule
// (inputNamed), given by the caller so that the core needs no module.
using InputResolver = std::function<int(const std::string& module, const std::string& word)>;
// The word a new `send` line names an input by (inputWord, quoted as a line needs).
using InputWriter = std::function<std::string(const std::string& module, int input)>;

// The layered take's text. Throws SessionError "LINE: why" for a take it can't layer:
// a line the session would refuse, a `play` line (it moves the clock itself), a `rest`
// or a pose recalled inside the span for a module with joints layered (they would move
// the hand's joints), or a span that is empty or past the take's end.
std::string overdubTake(const std::string& text, const Layer& layer, const InputResolver& resolve,
                        const InputWriter& write);

// Layers put in one after another, each over the take the ones before made: where two
// spans overlap for a joint the later one wins (the passes of a layer recorded through a
// loop's wrap, host/takes/Layering.h). Throws as above; layers empty: the span is empty.
std::string overdubTake(const std::string& text, const std::vector<Layer>& layers, const InputResolver& resolve,
                        const InputWriter& write);

// The inputs a take gives values to, and the scene times (ns) of each one's values, in
// the order the inputs first came; and the take's length. For the timeline's lanes.
struct TakeLanes {
    struct Lane {
        std::string module, input;  // as the take writes them
        std::vector<std::int64_t> times;
        std::vector<int> values;
    };
    std::vector<Lane> lanes;
    std::int64_t length = 0;
};
TakeLanes takeLanes(const std::string& text);
