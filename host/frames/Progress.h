// How far a long render has come, on the error stream: a bar redrawn in place on a
// terminal (frames done and to do, frames a second, time left), a line every few seconds
// when the stream is a file or a pipe, or nothing.
// Threads: the host thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

class Progress {
public:
    enum class Style { none, bar, lines };
    // The style for standard error: a bar when it is a terminal, lines otherwise.
    static Style forStandardError(bool quiet);

    Progress(std::ostream& err, Style style, std::int64_t total, std::string who);
    ~Progress();  // ends the bar's line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // done frames of total; said when it is time to (a bar ten times a second, a line
    // every five seconds).
    void update(std::int64_t done);
    void finish();  // the last state, said once

    // "1:02:03", "2:03", "0:05": what the bar and the lines show of a time left.
    static std::string clock(double seconds);

private:
    void say(bool last);

    using Clock = std::chrono::steady_clock;
    std::ostream& err_;
    Style style_;
    std::int64_t total_;
    std::string who_;
    std::int64_t done_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastSaid_ = Clock::now();
    bool finished_ = false;
};
