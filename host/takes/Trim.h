// `marionette-host trim TAKE --start S --end E [-o OUT]`: the part of a take from scene
// time S to E as a take of its own, without recording it again. Its time 0 is the
// original's S: what the take did before S (its preamble, opens and picks, the values
// sent) is done again at time 0, each input's values before S cut to its last one (what
// an input holds is its last value), then the lines from S on with their times less S,
// and a last `advance` to E - S. A value sent at S itself, or at E, is in it.
// Threads: the caller's.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

struct TrimOptions {
    std::string take;
    double start = 0;
    double end = -1;  // below 0: the take's end
    std::string out;  // empty: TAKE's stem with "-trimmed" beside it
};

// Writes the trimmed take; answers the exit status (what is wrong said on err: a line
// that isn't a session line, with its file and line; a span outside the take).
int runTrim(const TrimOptions& options, std::ostream& out, std::ostream& err);

// The trimmed take's file unless another is given: TAKE's stem with "-trimmed", beside it.
std::string trimmedName(const std::string& take);
// Reads take, writes its part from start to end (nanoseconds; INT64_MAX: its end) into
// out; the comment that says where it was trimmed from names `by` ("marionette-host
// trim", "the desktop"). Throws SessionError with what is wrong (the take's file and
// line, a span outside it, out being the take itself, a file that can't be read or
// written); nothing is written then.
void trimFile(const std::string& take, std::int64_t start, std::int64_t end, const std::string& out,
              const std::string& by);

// The text of the trimmed take, from the text of a take read from takeFolder and written
// to outFolder (paths the lines give are made to name the same files from there), span
// in nanoseconds. Throws SessionError naming the line ("LINE: why").
std::string trimTake(const std::string& text, const std::string& takeFolder, const std::string& outFolder,
                     std::int64_t start, std::int64_t end, const std::string& note);
