// A take on a timeline: its values in time, kept so that the inputs' state at any scene
// time is found fast (a scrub): a pose of every input is kept in memory each `every`
// values, and a seek starts from the last one before the time asked and goes on with the
// values after it. The state found is, exactly, what replaying the take from its start to
// that time gives: each input's last value at or before it, and the order of those last
// values (a behaviour switched on switches the one before off, so order counts).
// Inputs are the take's own words (module, input as written: a label or a number).
// Threads: any; a timeline is not changed once read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An `advance` word as the session moves its clock by it: whole nanoseconds. Throws
// SessionError for a word that is not a number of seconds, 0 or more.
std::int64_t advanceNanoseconds(const std::string& word);
// The `advance` line (without its newline) that moves the clock by ns: to the microsecond
// as takes are written, to the nanosecond when that is not enough.
std::string advanceLine(std::int64_t ns);

class TakeTimeline {
public:
    // Reads the `advance` and `send` lines of a take's text (other lines are passed
    // over). Throws SessionError "LINE: why" for a line the session would refuse.
    explicit TakeTimeline(const std::string& text, std::size_t every = 1024);

    // The inputs' state at a time: value[c] of input c, and when it came (last[c]: the
    // number of values of the take up to and with it; 0: none yet).
    struct Pose {
        std::vector<std::int32_t> value;
        std::vector<std::uint32_t> last;
        // The inputs that have a value, in the order their last values came: what a
        // replay sends to set the state again.
        std::vector<std::uint32_t> order() const;
    };
    // The state at scene time t (nanoseconds): every value sent at or before t counted.
    void seek(std::int64_t t, Pose& pose) const;
    // The same by replaying every value from the start (the slow way, and the check).
    void replay(std::int64_t t, Pose& pose) const;

    std::int64_t length() const { return length_; }  // the scene time at the take's end
    std::size_t inputs() const { return names_.size(); }
    std::size_t values() const { return events_.size(); }
    const std::string& module(std::size_t input) const { return names_[input].first; }
    const std::string& input(std::size_t input) const { return names_[input].second; }

    // The values in their order, for a player that gives them in time.
    struct Event {
        std::int64_t time;
        std::uint32_t input;
        std::int32_t value;
    };
    const Event& event(std::size_t index) const { return events_[index]; }
    std::size_t countUntil(std::int64_t t) const;  // values sent at or before t

private:
    void apply(std::size_t from, std::size_t to, Pose& pose) const;

    std::size_t every_;
    std::int64_t length_ = 0;
    std::vector<Event> events_;
    std::vector<std::pair<std::string, std::string>> names_;
    std::vector<Pose> poses_;  // pose k: after the first k * every_ values
};
