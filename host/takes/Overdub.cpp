/*
 * Rewrites a take's text in three steps. The first reads it line by line, adding up the `advance`s
 * to place each line in scene time and marking the `send`s to drop. The second turns the hand's
 * values and the values to give back into inserts sorted by time. The third walks lines and
 * inserts side by side, splitting an `advance` where an insert falls inside it. A take that is
 * refused throws during the first step, before any output is made. takeLanes stands apart and only
 * regroups what TakeTimeline has read.
 */
#include "host/takes/Overdub.h"

#include "host/core/Host.h"
#include "host/takes/Timeline.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

namespace {

// For messages only: it rounds to milliseconds, so 1500400000 ns reads "1.500 s". Lines of the
// take are written by advanceLine instead.
std::string secondsText(std::int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ns) / 1e9);
    return text;
}

// The whole word must be the number: "12x", "+5" and a number too large for int are all refused.
int valueOf(const std::string& word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        throw SessionError("expected a value (a whole number), found '" + word + "'");
    return value;
}

// A line of the take, where it stands in scene time.
struct Line {
    std::string text;
    std::int64_t at = 0;       // the scene time before it
    std::int64_t advance = -1;  // an `advance`: how far; -1: another line
    bool layered = false;       // a `send` to a layered joint inside the span: left out
};

// A line put in: a hand's value, or a joint given back the take's value at the span's end.
struct Insert {
    std::int64_t at;
    bool beforeTake;  // before the take's own lines at that time (a joint given back)
    std::string text;
};

}  // namespace

std::string overdubTake(const std::string& text, const Layer& layer, const InputResolver& resolve,
                        const InputWriter& write) {
    if (layer.to <= layer.from || layer.from < 0) throw SessionError("the layer's span is empty");
    std::vector<Line> lines;
    using Joint = std::pair<std::string, int>;
    // lastBeforeFrom is what the figure shows as the span opens; lastBeforeTo is what the
    // unlayered take would show as it closes. The second also counts values from before the span,
    // so a joint the take set once at the start still has one to return to.
    std::map<Joint, int> lastBeforeFrom, lastBeforeTo;  // the take's own values
    std::set<Joint> givenAtTo;  // the take gives the joint a value at the span's end itself
    std::map<std::pair<std::string, std::string>, int> resolved;
    std::set<std::string> modules;
    for (const Joint& joint : layer.joints) modules.insert(joint.first);
    {
        std::istringstream in(text);
        std::string raw;
        std::int64_t now = 0;
        int number = 0;
        // Errors from the helpers called in here, resolve included, leave with the number of the
        // line being read in front.
        try {
            while (std::getline(in, raw)) {
                ++number;
                Line line{raw, now};
                // Blank lines and comments give no words, so they match no command below and are
                // kept as they stand.
                const std::vector<std::string> words = raw.find_first_not_of(" \t") == std::string::npos || raw[raw.find_first_not_of(" \t")] == '#'
                                                           ? std::vector<std::string>{}
                                                           : splitWords(raw);
                if (!words.empty() && words[0] == "advance") {
                    if (words.size() != 2) throw SessionError("usage: advance SECONDS");
                    line.advance = advanceNanoseconds(words[1]);
                    now += line.advance;
                } else if (!words.empty() && words[0] == "send") {
                    if (words.size() != 4) throw SessionError("usage: send NAME INPUT VALUE");
                    const int value = valueOf(words[3]);
                    const auto key = std::make_pair(words[1], words[2]);
                    auto known = resolved.find(key);
                    // Each spelling is resolved once. Joints are compared by index, so two words
                    // for one input count as the same joint.
                    if (known == resolved.end()) known = resolved.emplace(key, resolve(words[1], words[2])).first;
                    const Joint joint{words[1], known->second};
                    if (layer.joints.count(joint)) {
                        // The span includes its start and not its end. For 1 s to 3 s, a `send` at
                        // 1 s is dropped, while one at 3 s stays and goes into givenAtTo.
                        line.layered = now >= layer.from && now < layer.to;
                        if (now < layer.from) lastBeforeFrom[joint] = value;
                        if (now < layer.to) lastBeforeTo[joint] = value;
                        if (now == layer.to) givenAtTo.insert(joint);
                    }
                } else if (!words.empty() && words[0] == "play") {
                    throw SessionError("a `play` line moves the clock by itself: a take with one can't be layered");
                } else if (!words.empty() && (words[0] == "rest" || words[0] == "pose" || words[0] == "release") &&
                           words.size() > 1 && modules.count(words[1]) && now >= layer.from && now < layer.to) {
                    throw SessionError("a `" + words[0] + "` of '" + words[1] + "' at " + secondsText(now) +
                                       " moves the joints the layer gives the hand; layer before or after it");
                }
                lines.push_back(std::move(line));
            }
            // Only after the last line is now the take's length, so this can't be checked earlier.
            if (layer.to > now)
                throw SessionError("the layer ends at " + secondsText(layer.to) + ", after the take (" +
                                   secondsText(now) + ")");
        } catch (const SessionError& e) {
            throw SessionError(std::to_string(number) + ": " + e.what());
        }
    }

    std::vector<Insert> inserts;
    std::map<Joint, int> handLast;
    // Nothing plays after the take's end: a layer that runs to it ends the take on the hand's values.
    const bool toTheEnd = !lines.empty() && layer.to >= lines.back().at + std::max<std::int64_t>(lines.back().advance, 0);
    for (const LayerValue& value : layer.hand) {
        const Joint joint{value.module, value.input};
        // The same half-open span as for the take's lines: a hand's value exactly at layer.to is
        // not written.
        if (!layer.joints.count(joint) || value.time < layer.from || value.time >= layer.to) continue;
        handLast[joint] = value.value;
        inserts.push_back({value.time, false,
                           "send " + quoteWord(value.module) + " " + write(value.module, value.input) + " " +
                               std::to_string(value.value)});
    }
    // Hand's values in time order, those at one time in the order they came.
    std::stable_sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) { return a.at < b.at; });
    for (const Joint& joint : layer.joints) {
        const auto take = lastBeforeTo.find(joint);
        if (toTheEnd || take == lastBeforeTo.end() || givenAtTo.count(joint)) continue;  // nothing to give back
        // What the joint would show at the span's end in the new take: the hand's last value, or,
        // if the hand gave none, the take's value from before the span, as its `send`s inside are
        // dropped.
        std::optional<int> shown;
        if (const auto hand = handLast.find(joint); hand != handLast.end())
            shown = hand->second;
        else if (const auto before = lastBeforeFrom.find(joint); before != lastBeforeFrom.end())
            shown = before->second;
        // If the take gave 40 before the span and 70 inside it, and the hand nothing, shown is 40
        // and a `send` of 70 goes in at layer.to. With no value known, shown is empty, which
        // equals no number, so the take's value is written too.
        if (shown == take->second) continue;
        inserts.push_back({layer.to, true,
                           "send " + quoteWord(joint.first) + " " + write(joint.first, joint.second) + " " +
                               std::to_string(take->second)});
    }
    // The ones given back go after the hand's last, all at the span's end.
    std::stable_sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) { return a.at < b.at; });

    std::string out;
    out.reserve(text.size() + inserts.size() * 40 + 128);
    std::size_t next = 0;
    bool noted = layer.note.empty();
    auto put = [&out](const std::string& line) {
        out += line;
        out += '\n';
    };
    // The take's own lines at `at` are done: the hand's values at that time go now.
    auto flushAfter = [&](std::int64_t at) {
        while (next < inserts.size() && inserts[next].at <= at && !inserts[next].beforeTake) put(inserts[next++].text);
    };
    auto flushBefore = [&](std::int64_t at) {
        while (next < inserts.size() && inserts[next].at == at && inserts[next].beforeTake) put(inserts[next++].text);
    };
    for (const Line& line : lines) {
        // The note goes above the first line that doesn't start with '#', and a blank line counts
        // as one.
        if (!noted && line.text.rfind("#", 0) != 0) {
            put("# " + layer.note);
            noted = true;
        }
        if (line.advance < 0) {
            if (!line.layered) put(line.text);
            continue;
        }
        // An `advance` ends the take's lines at this time, so the hand's values for it must go out
        // before the clock moves. Coming last, they have the final say at that moment.
        flushAfter(line.at);
        const std::int64_t end = line.at + line.advance;
        std::int64_t now = line.at;
        bool split = false;
        // For an `advance` of 2 s that starts at 1 s and a hand's value at 1.5 s, this writes an
        // advance of 0.5 s and the `send`, and leaves 1.5 s for after the loop. An insert exactly
        // at end is not split off, which would leave an advance of nothing.
        while (next < inserts.size() && inserts[next].at > now && inserts[next].at < end) {
            const std::int64_t at = inserts[next].at;
            put(advanceLine(at - now));
            now = at;
            split = true;
            flushBefore(at);
            flushAfter(at);
        }
        // An `advance` nothing fell into keeps its own text, so its bytes don't change.
        put(split ? advanceLine(end - now) : line.text);
        // Values given back go ahead of the take's own lines at this time; the hand's values at
        // the same time wait for the next `advance`.
        flushBefore(end);
    }
    if (!noted) put("# " + layer.note);
    const std::int64_t end = lines.empty() ? 0 : lines.back().at + std::max<std::int64_t>(lines.back().advance, 0);
    flushBefore(end);
    flushAfter(end);
    return out;
}

std::string overdubTake(const std::string& text, const std::vector<Layer>& layers, const InputResolver& resolve,
                        const InputWriter& write) {
    if (layers.empty()) throw SessionError("the layer's span is empty");
    std::string out = text;
    // Each layer treats the text made so far as its take. Say the first covers 0 s to 5 s with 30
    // at 1 s, and the second 0 s to 3 s with 60 at 0 s: the 30 is dropped as a `send` inside the
    // span, then given back at 3 s, so the first layer's value holds from there on.
    for (const Layer& layer : layers) out = overdubTake(out, layer, resolve, write);
    return out;
}

TakeLanes takeLanes(const std::string& text) {
    const TakeTimeline timeline(text, std::size_t{1} << 40);  // no poses: only the values in time
    TakeLanes lanes;
    lanes.length = timeline.length();
    // One lane for each input the timeline knows, in its order, because event.input is used below
    // as an index into lanes.
    lanes.lanes.resize(timeline.inputs());
    for (std::size_t i = 0; i < timeline.inputs(); ++i) {
        lanes.lanes[i].module = timeline.module(i);
        lanes.lanes[i].input = timeline.input(i);
    }
    for (std::size_t k = 0; k < timeline.values(); ++k) {
        const TakeTimeline::Event& event = timeline.event(k);
        // times and values grow together, so the same index in both is one event.
        lanes.lanes[event.input].times.push_back(event.time);
        lanes.lanes[event.input].values.push_back(event.value);
    }
    return lanes;
}
