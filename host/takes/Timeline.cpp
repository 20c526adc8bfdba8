/*
 * Parses a take's text once, in the constructor, adding the `advance` steps into a running time
 * that stamps each `send`; the queries after that only read. An input is known by its place in
 * names_, which also indexes both vectors of a Pose. A seek finds by binary search how many values
 * count at a time, copies the last pose kept within that count and applies the values left over.
 */
#include "host/takes/Timeline.h"

#include "host/core/Host.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <sstream>

std::int64_t advanceNanoseconds(const std::string& word) {
    char* end = nullptr;
    const double seconds = std::strtod(word.c_str(), &end);
    // The empty word needs its own test: strtod stops at its terminator, so it would pass for 0.
    // NaN and infinity, which strtod reads as numbers, are refused before llround, which has no
    // defined answer for them.
    if (word.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > HostSession::clockEnd)
        throw SessionError("expected a number of seconds (0 or more), found '" + word + "'");
    return std::llround(seconds * 1e9);
}

std::string advanceLine(std::int64_t ns) {
    char text[64];
    // 1500000000 gives "advance 1.500000"; 1500000001 doesn't divide by 1000 and gives "advance
    // 1.500000001", so no nanosecond is lost.
    if (ns % 1000 == 0)
        std::snprintf(text, sizeof text, "advance %lld.%06lld", static_cast<long long>(ns / 1000000000),
                      static_cast<long long>(ns % 1000000000 / 1000));
    else
        std::snprintf(text, sizeof text, "advance %lld.%09lld", static_cast<long long>(ns / 1000000000),
                      static_cast<long long>(ns % 1000000000));
    return text;
}

TakeTimeline::TakeTimeline(const std::string& text, std::size_t every) : every_(std::max<std::size_t>(every, 1)) {
    std::map<std::pair<std::string, std::string>, std::uint32_t> known;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    Pose pose;
    // Pose 0 is the empty state, so a seek to before the first every_ values has a start too.
    poses_.push_back(pose);
    try {
        while (std::getline(in, line)) {
            ++number;
            // Most lines of a take are these two: words split only when the line is one.
            if (line.rfind("advance ", 0) != 0 && line.rfind("send ", 0) != 0) continue;
            const std::vector<std::string> words = splitWords(line);
            if (words[0] == "advance") {
                if (words.size() != 2) throw SessionError("usage: advance SECONDS");
                length_ += advanceNanoseconds(words[1]);
                continue;
            }
            if (words.size() != 4) throw SessionError("usage: send NAME INPUT VALUE");
            int value = 0;
            const auto [end, error] = std::from_chars(words[3].data(), words[3].data() + words[3].size(), value);
            if (error != std::errc() || end != words[3].data() + words[3].size())
                throw SessionError("expected a value (a whole number), found '" + words[3] + "'");
            // For a pair already known emplace changes nothing and at->second is its first index;
            // a new pair takes the next place in names_.
            const auto [at, added] =
                known.emplace(std::make_pair(words[1], words[2]), static_cast<std::uint32_t>(names_.size()));
            if (added) {
                names_.push_back(at->first);
                pose.value.push_back(0);
                pose.last.push_back(0);
            }
            events_.push_back({length_, at->second, value});
            pose.value[at->second] = value;
            // One more than the event's index, since 0 stands for no value yet.
            pose.last[at->second] = static_cast<std::uint32_t>(events_.size());
            if (events_.size() % every_ == 0) poses_.push_back(pose);
        }
    } catch (const SessionError& e) {
        throw SessionError(std::to_string(number) + ": " + e.what());
    }
}

std::vector<std::uint32_t> TakeTimeline::Pose::order() const {
    std::vector<std::uint32_t> inputs;
    for (std::uint32_t c = 0; c < last.size(); ++c)
        if (last[c]) inputs.push_back(c);
    // Each event has its own number, so no two inputs tie here.
    std::sort(inputs.begin(), inputs.end(), [&](std::uint32_t a, std::uint32_t b) { return last[a] < last[b]; });
    return inputs;
}

std::size_t TakeTimeline::countUntil(std::int64_t t) const {
    // upper_bound counts the values at t itself. It needs events_ sorted by time, which holds
    // because no `advance` is negative.
    return static_cast<std::size_t>(
        std::upper_bound(events_.begin(), events_.end(), t, [](std::int64_t time, const Event& e) { return time < e.time; }) -
        events_.begin());
}

void TakeTimeline::apply(std::size_t from, std::size_t to, Pose& pose) const {
    pose.value.resize(names_.size());
    pose.last.resize(names_.size());
    for (std::size_t i = from; i < to; ++i) {
        pose.value[events_[i].input] = events_[i].value;
        pose.last[events_[i].input] = static_cast<std::uint32_t>(i + 1);
    }
}

void TakeTimeline::seek(std::int64_t t, Pose& pose) const {
    const std::size_t count = countUntil(t);
    // With every_ 1024 and count 2500, kept is 2: pose 2 holds the first 2048 values, and apply
    // adds those at indexes 2048 to 2499.
    const std::size_t kept = count / every_;
    const Pose& start = poses_[kept];
    // The pose kept holds the inputs known by then; those that came later have none yet.
    pose.value.assign(start.value.begin(), start.value.end());
    pose.last.assign(start.last.begin(), start.last.end());
    pose.value.resize(names_.size(), 0);
    pose.last.resize(names_.size(), 0);
    apply(kept * every_, count, pose);
}

void TakeTimeline::replay(std::int64_t t, Pose& pose) const {
    // Starts from zeros and uses no kept pose, so its result checks seek's independently.
    pose.value.assign(names_.size(), 0);
    pose.last.assign(names_.size(), 0);
    apply(0, countUntil(t), pose);
}
