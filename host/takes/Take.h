// A take: a live run written down as a session script that replays it. Its preamble
// makes the network again (module by module, or by loading it when it holds other kinds
// of modules) and opens and picks what the run opened and picked; then each value
// delivered, from any source, is a `send` line naming the input by its label (inputWord), with an `advance` before it holding the
// scene time since the line before (to the microsecond), and a last `advance` to the
// end. The file is written as the run goes, whole lines only, at least once a second.
// Threads: the host thread; the take hears of values from the delivery point's listeners.
#pragma once

#include "host/core/Host.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// A take that can't be started; the text names the file and why.
class TakeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TakeRecorder {
public:
    // Starts the take at path with the network the session has loaded from the file
    // network, and listens to the session from then on. Throws TakeError; one take a
    // session at a time (a second is refused, naming the first).
    TakeRecorder(HostSession& session, const std::string& path, const std::string& network,
                 std::ostream& err);
    ~TakeRecorder();
    TakeRecorder(const TakeRecorder&) = delete;
    TakeRecorder& operator=(const TakeRecorder&) = delete;

    // Writes what waits once half a second has passed since the last write.
    void tick();
    // Looks at the viewers for what was opened or picked past the session (a click in a
    // viewer window's own button on the desktop): each is written as the `open` or
    // `pick` that does it again. Called after the desktop's turn, before the values of
    // the turn are delivered, so that they follow it in the take too.
    void noticeViewers();
    // What the figures stand in now, for a take started in the middle of a run (from a
    // panel's Record button): each joint's last value and the behaviour that runs, as
    // `send`s at the take's time 0, so that it replays from where the run was.
    void writeStanding();
    // The last `advance`, to the scene time now, and everything written: true when the
    // whole take is on disk (what failed has been said).
    bool finish();

    const std::string& path() const { return path_; }
    std::uint64_t values() const { return values_; }

private:
    void line(const std::string& text);  // after an `advance` when the scene time moved
    void sent(const std::string& module, int input, int value);  // a value delivered: its `send` line
    const std::string& inputWordOf(const std::string& module, int input);  // inputWord, quoted
    void advanceToNow();
    void write();
    std::string relative(const std::string& file) const;
    std::string preamble(const std::string& network) const;
    void acted(const std::vector<std::string>& words);

    using Clock = std::chrono::steady_clock;
    HostSession& session_;
    std::string path_;
    std::string folder_;
    std::ostream& err_;
    int fd_ = -1;
    std::string pending_;
    std::int64_t writtenTime_ = 0;  // microseconds: the scene time the take has reached
    Clock::time_point lastWrite_ = Clock::now();
    std::uint64_t values_ = 0;
    bool failing_ = false;       // the last write failed (said once until one succeeds)
    bool unwritableSaid_ = false;
    bool finished_ = false;
    std::set<std::string> opened_;                // modules with a window, as the take has it
    std::map<std::string, std::string> picked_;   // and the world each shows
    std::string quotedFor_, quoted_;              // the last module sent to, as a line writes it
    std::map<std::string, std::vector<std::string>> words_;  // each module's input words so far
    std::uint64_t wordsVersion_ = ~std::uint64_t{0};           // the ports they were worked out for
    ValueListening listening_;
};
