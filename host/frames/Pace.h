// A run at the clock's pace: the scene time of a script kept to the wall clock, so a take
// plays in the time it was recorded in. The wall clock starts at the first wait (the
// first `advance`, once the preamble has read its worlds); the scene never runs ahead of
// it, and a run that falls behind (a slow machine) catches up as fast as it can.
// Threads: the host thread.
#pragma once

#include <chrono>
#include <cstdint>

class ScenePace {
public:
    // Waits until the wall time since the first call is the scene time (nanoseconds)
    // less the scene time of that call; false when SIGINT or SIGTERM came meanwhile
    // (StopSignals), at once.
    bool waitUntil(std::int64_t sceneNanoseconds);
    // Wall seconds since the first call (0 before it).
    double wallSeconds() const;
    // Scene seconds since the first call, as far as the waits have come.
    double sceneSeconds() const;

private:
    using Clock = std::chrono::steady_clock;
    bool started_ = false;
    Clock::time_point start_{};
    std::int64_t origin_ = 0, reached_ = 0;
};
