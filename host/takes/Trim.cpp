/*
 * Cuts a span out of a take in one walk over its lines, keeping count of the scene time. Until an
 * `advance` passes the start, `send` lines wait in LastValues, which is flushed before any other
 * command is copied; inside the span lines are copied in order and each `advance` is clipped to
 * it. runTrim checks the options and turns seconds into nanoseconds, trimFile reads and writes the
 * files, and trimTake works on text alone. A SessionError gains its line number in trimTake and
 * the take's name in trimFile, and runTrim makes it an exit status.
 */
#include "host/takes/Trim.h"

#include "host/core/Host.h"
#include "host/core/Say.h"
#include "host/takes/Timeline.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// For messages and the note only: a stream's default six significant digits turn 12345.6789 s into
// 12345.7, too coarse for an `advance`.
std::string seconds(std::int64_t ns) {
    std::ostringstream text;
    text << static_cast<double>(ns) / 1e9;
    return text.str();
}

// The words a line names a file with, as the session resolves them against the script's folder.
std::vector<std::size_t> pathWords(const std::vector<std::string>& words) {
    if (words[0] == "load" && words.size() > 1) return {1};
    if ((words[0] == "pick" && words.size() > 2 && words[2] != "cancel") ||
        (words[0] == "snapshot" && words.size() > 2))
        return {2};
    return {};
}

// Values before the span: the last one of each input, in the order of those last ones.
class LastValues {
public:
    void send(const std::string& module, const std::string& input, std::string line) {
        const std::string key = module + '\n' + input;
        // The older line's slot is emptied, not erased, so the indexes in at_ stay right. Sending
        // A=1, B=2, A=3 leaves B=2 then A=3: A moves to its latest place in the order.
        if (const auto known = at_.find(key); known != at_.end()) lines_[known->second].reset();
        at_[key] = lines_.size();
        lines_.push_back(std::move(line));
    }
    void flushInto(std::string& text) {
        for (const std::optional<std::string>& line : lines_)
            if (line) text += *line + '\n';
        // Emptied so that a later flush doesn't write the same values again.
        lines_.clear();
        at_.clear();
    }

private:
    std::map<std::string, std::size_t> at_;
    std::vector<std::optional<std::string>> lines_;
};

}  // namespace

std::string trimTake(const std::string& text, const std::string& takeFolder, const std::string& outFolder,
                     std::int64_t start, std::int64_t end, const std::string& note) {
    const fs::path from = fs::absolute(takeFolder.empty() ? "." : takeFolder);
    const fs::path to = fs::absolute(outFolder.empty() ? "." : outFolder);
    const bool moved = from.lexically_normal() != to.lexically_normal();
    const auto rebased = [&](const std::string& word) {
        if (!moved || fs::path(word).is_absolute()) return word;
        const fs::path near = (from / word).lexically_normal().lexically_proximate(to.lexically_normal());
        // A file under the output folder gets a relative path, others an absolute one. With the
        // take in /shows/a, `net` becomes `a/net` for output in /shows, but `/shows/a/net` for
        // output in /shows/b.
        if (near.empty() || *near.begin() == "..") return (from / word).lexically_normal().generic_string();
        return near.generic_string();
    };

    std::string out;
    LastValues before;
    bool header = true, inSpan = false, noted = false;
    std::int64_t time = 0, written = 0;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    try {
        while (std::getline(in, line)) {
            ++number;
            std::vector<std::string> words = splitWords(line);
            // Only comments and blank lines above the first command are copied; later ones are
            // dropped. The note goes right after those kept.
            if (words.empty() || words[0][0] == '#') {
                if (header) out += line + '\n';  // the take's own words about itself stay
                continue;
            }
            if (header && !noted) out += note + '\n';
            header = false;
            noted = true;
            if (words[0] == "play")
                throw SessionError("a `play` line moves the clock by itself: a take with one can't be trimmed");
            if (words[0] == "advance") {
                if (words.size() != 2) throw SessionError("usage: advance SECONDS");
                const std::int64_t next = time + advanceNanoseconds(words[1]);
                // Strictly past the start: lines at the start itself still count as before it, so
                // several values of one input there are cut to the last.
                if (!inSpan && next > start) {
                    before.flushInto(out);
                    inSpan = true;
                }
                if (inSpan) {
                    // The part of this `advance` inside the span. For a span of 2 s to 5 s, going
                    // from 1.5 s to 3 s writes 1 s, and going on from 3 s to 6 s writes 2 s.
                    const std::int64_t step = std::min(next, end) - std::max(time, start);
                    if (step > 0) {
                        out += advanceLine(step) + '\n';
                        written += step;
                    }
                }
                time = next;
                // An `advance` landing exactly on the end goes on, so that the lines at that time
                // are kept.
                if (time > end) break;
                continue;
            }
            for (const std::size_t word : pathWords(words)) words[word] = rebased(words[word]);
            std::string kept;
            // splitWords has taken the line apart, so each word is quoted again to be read back as
            // one.
            for (const std::string& word : words) kept += (kept.empty() ? "" : " ") + quoteWord(word);
            if (inSpan) {
                out += kept + '\n';
            } else if (words[0] == "send" && words.size() == 4) {
                before.send(words[1], words[2], std::move(kept));
            } else {
                // A line that may change what the inputs are: the values before it go first.
                before.flushInto(out);
                out += kept + '\n';
            }
        }
    } catch (const SessionError& e) {
        throw SessionError(std::to_string(number) + ": " + e.what());
    }
    // A text with no command at all still gets its note.
    if (header) out += note + '\n';
    // Values still wait here when no `advance` went past the start, as in a take that ends exactly
    // on it.
    before.flushInto(out);
    if (time < end && end != INT64_MAX)
        throw SessionError(std::to_string(number) + ": the take ends at " + seconds(time) +
                           " s, before the end asked (" + seconds(end) + " s)");
    // With an end at or after the start, only a span open to the take's end gets this far; the
    // check above catches the others.
    if (time < start)
        throw SessionError(std::to_string(number) + ": the take ends at " + seconds(time) +
                           " s, before the start asked (" + seconds(start) + " s)");
    const std::int64_t length = std::min(time, end) - start;
    if (length > written) out += advanceLine(length - written) + '\n';
    return out;
}

// "shows/walk.take" gives "shows/walk-trimmed.take"; only the last extension is set apart, so
// "walk.v2.take" gives "walk.v2-trimmed.take".
std::string trimmedName(const std::string& take) {
    const fs::path path(take);
    return (path.parent_path() / (path.stem().string() + "-trimmed" + path.extension().string())).string();
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code same;
    // Compares the files themselves, so two spellings of one path or a link count as the same.
    // With the error code it doesn't throw, and an output that doesn't exist yet answers false.
    return fs::equivalent(a, b, same);
}

void trimFile(const std::string& take, std::int64_t start, std::int64_t end, const std::string& out,
              const std::string& by) {
    std::string text;
    if (const std::string problem = wholefile::read(take, wholefile::largestScript, &text); !problem.empty())
        throw SessionError("can't read the take '" + take + "': " + problem);
    if (sameFile(out, take)) throw SessionError("'" + out + "' is the take itself: give another file");
    std::string trimmed;
    try {
        // The whole result is made in memory before the output is opened, so a line or span that
        // is refused leaves an existing output file as it was.
        trimmed = trimTake(text, fs::path(take).parent_path().string(), fs::path(out).parent_path().string(), start,
                           end,
                           "# Trimmed by " + by + " from " + fs::path(take).filename().string() + ", " + seconds(start) +
                               " s to " + (end == INT64_MAX ? std::string("its end") : seconds(end) + " s") + ".");
    } catch (const SessionError& e) {
        // The text caught starts with the line number, giving "walk.take:12: why".
        throw SessionError(take + ":" + e.what());
    }
    if (const std::string problem = wholefile::write(out, trimmed); !problem.empty())
        throw SessionError("can't write '" + out + "': " + problem);
}

int runTrim(const TrimOptions& options, std::ostream& out, std::ostream& err) {
    // Written as a negation so that a start that is NaN is refused too. A negative end skips the
    // order check, as it means the take's end.
    if (!(options.start >= 0) || (options.end >= 0 && options.end < options.start)) {
        say(err, "trim") << "--start must be 0 or more and --end at or after it\n";
        return exitUsage;
    }
    const std::string target = options.out.empty() ? trimmedName(options.take) : options.out;
    // trimFile refuses this too, but asking here gives the usage status instead of the failed one.
    if (sameFile(target, options.take)) {
        say(err, "trim") << "'" << target << "' is the take itself: give another file with -o\n";
        return exitUsage;
    }
    try {
        trimFile(options.take, std::llround(options.start * 1e9),
                 options.end < 0 ? INT64_MAX : std::llround(options.end * 1e9), target, "marionette-host trim");
    } catch (const SessionError& e) {
        say(err, "trim") << e.what() << '\n';
        return exitFailed;
    }
    out << target << '\n';
    return 0;
}
