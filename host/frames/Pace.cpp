#include "host/frames/Pace.h"

#include "host/core/StopSignals.h"

#include <algorithm>
#include <thread>

bool ScenePace::waitUntil(std::int64_t sceneNanoseconds) {
    if (!started_) {
        started_ = true;
        start_ = Clock::now();
        origin_ = reached_ = sceneNanoseconds;
    }
    const Clock::time_point due = start_ + std::chrono::nanoseconds(sceneNanoseconds - origin_);
    // In slices, so that a signal ends a long `advance` within one.
    constexpr auto slice = std::chrono::milliseconds(20);
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        if (stopSignal()) {
            // Stopped inside the wait: the scene got as far as the wall clock.
            reached_ = std::max(reached_, origin_ + std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count());
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, slice));
    }
    reached_ = std::max(reached_, sceneNanoseconds);
    return !stopSignal();
}

double ScenePace::wallSeconds() const {
    return started_ ? std::chrono::duration<double>(Clock::now() - start_).count() : 0;
}

double ScenePace::sceneSeconds() const { return static_cast<double>(reached_ - origin_) / 1e9; }
