/*
 * Shows a count of frames as a bar redrawn in place or as a line now and then. update() keeps each
 * count but prints only once its interval has passed, and finish(), called directly or by the
 * destructor, prints the last state. Both print through say(), which works out the speed and the
 * time left from the average since construction.
 */
#include "host/frames/Progress.h"

#include "host/core/Say.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

Progress::Style Progress::forStandardError(bool quiet) {
    if (quiet) return Style::none;
    return isatty(STDERR_FILENO) ? Style::bar : Style::lines;
}

// At least 1, because say() divides by the total.
Progress::Progress(std::ostream& err, Style style, std::int64_t total, std::string who)
    : err_(err), style_(style), total_(std::max<std::int64_t>(total, 1)), who_(std::move(who)) {}

Progress::~Progress() { finish(); }

std::string Progress::clock(double seconds) {
    // NaN, infinity and negative times become 0, since llround has no useful result for the first
    // two. Rounding comes before the split, so 59.6 s shows as 1:00, not 0:60.
    const long long s = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

void Progress::update(std::int64_t done) {
    // Stored before the early returns, so that finish() has the latest count even when this call
    // prints nothing.
    done_ = done;
    if (style_ == Style::none || finished_) return;
    const auto now = Clock::now();
    const auto every = style_ == Style::bar ? std::chrono::milliseconds(100) : std::chrono::seconds(5);
    if (now - lastSaid_ < every) return;
    lastSaid_ = now;
    say(false);
}

void Progress::finish() {
    if (finished_) return;
    finished_ = true;
    if (style_ == Style::none) return;
    // In the lines style a run that ended before its first frame says nothing.
    if (style_ == Style::bar || done_ > 0) say(true);
}

void Progress::say(bool last) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    // The script's length is known before it plays; frames past it (a script that reads
    // another clock) only make the count grow.
    const std::int64_t total = std::max(total_, done_);
    // 50 of 200 frames after 10 s is 5 a second, so 150 / 5 = 30 s are left.
    const double left = rate > 0 ? static_cast<double>(total - done_) / rate : 0;
    char figures[160];
    if (style_ == Style::bar) {
        constexpr int width = 30;
        // Multiplied before the division, which drops the fraction: 30 * 50 / 200 is 7 marks and
        // 23 dots. As total is never below done_, the marks can't outgrow the width.
        const int full = static_cast<int>(width * done_ / total);
        std::snprintf(figures, sizeof figures, "] %lld/%lld frames  %.1f fps  %s left",
                      static_cast<long long>(done_), static_cast<long long>(total), rate,
                      clock(left).c_str());
        // The return goes back over the old bar, and the escape at the end clears what a longer
        // one left behind.
        err_ << '\r' << who_ << " [" << std::string(full, '#') << std::string(width - full, '.')
             << figures << "\x1b[K";
        if (last) err_ << '\n';
        err_.flush();
        return;
    }
    std::snprintf(figures, sizeof figures, "%lld of %lld frames, %.1f a second, %s left",
                  static_cast<long long>(done_), static_cast<long long>(total), rate,
                  clock(left).c_str());
    ::say(err_, who_) << figures << std::endl;
}
