// A take played on a transport: its values given through the session's one delivery
// point at the clock's pace, with play, pause, stop, a loop (of the whole take or a
// range) and a seek to any time that gives exactly the state a replay from the start to
// that time gives (TakeTimeline's poses). One player a take; the desktop, a live run and
// the web panel all drive the same one. Scene time here is the take's own: 0 at its start.
// From the first play or seek on, the worlds' time is the take's (a behaviour stands
// where the render's frame at that time has it, and stands still while paused), until
// a stop, play reaching the end, or the player's end gives it back to the host's clock
// (worldviewer::setWorldTime).
// Threads: the host thread.
#pragma once

#include "host/core/Host.h"
#include "host/takes/Timeline.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TakePlayer {
public:
    // Seconds on a steady clock; the default is std::chrono::steady_clock's.
    using Clock = std::function<double()>;
    static Clock steadyClock();

    // Reads the take (throws SessionError "TAKE:LINE: why", or "TAKE: can't read ...").
    // Nothing is sent yet. err hears once of each of the take's inputs that names none
    // in the session (its values are passed over).
    TakePlayer(HostSession& session, const std::string& take, std::ostream& err, Clock clock = steadyClock());
    TakePlayer(const TakePlayer&) = delete;
    TakePlayer& operator=(const TakePlayer&) = delete;
    ~TakePlayer();  // the worlds follow the host's clock again

    // Makes the take's network: its lines before the first value (`take`, `new`, `open`,
    // `pick`, `load`, comments), run by the session with paths from the take's folder.
    // A live run or a desktop that has its network already does not call it. Throws
    // SessionError "TAKE:LINE: why" (another command there is refused: the transport plays
    // values only).
    void makeNetwork();

    enum class State { stopped, playing, paused };
    // Plays from where it stands (from the range's start when it stands at or past the
    // range's end, or when stopped).
    void play();
    void pause();                     // stays where it is
    void toggle() { state_ == State::playing ? pause() : play(); }
    void stop();                      // at the range's start, its state there; the scene's clock the host's again
    // Goes to scene time t (nanoseconds, held to 0 .. length) and gives the state there
    // at once; playing goes on from there.
    void seek(std::int64_t t);
    // A loop: at the range's end play goes on from its start. The range is the whole take
    // unless set; from < to, both held to the take. clearRange: the whole take again.
    void setLoop(bool loop);
    void setRange(std::int64_t from, std::int64_t to);
    void clearRange();

    // Gives every value due by the clock now. Call it often (each turn of a loop, each
    // frame); the values between two calls go in their order. Answers whether the state
    // moved (a value given, a loop, the end reached).
    bool tick();
    // The clock's time of the next thing tick has to do (a value, the range's end); a
    // loop that waits may sleep until then. +infinity when not playing.
    double nextDue() const;

    State state() const { return state_; }
    bool playing() const { return state_ == State::playing; }
    bool loop() const { return loop_; }
    std::int64_t position() const;  // the scene time now, nanoseconds
    std::int64_t length() const { return timeline_.length(); }
    std::int64_t rangeStart() const { return from_; }
    std::int64_t rangeEnd() const { return to_; }
    const std::string& path() const { return path_; }
    const TakeTimeline& timeline() const { return timeline_; }
    // Times the range played to its end (each loop counts one).
    std::uint64_t passes() const { return passes_; }
    // Times the position was moved other than by playing (a seek, a stop, a range set): a
    // layer ends at one, and goes on through a loop's wrap.
    std::uint64_t jumps() const { return jumps_; }
    // For a layer recorded over the take (host/takes/Layering.h): the inputs muted are not
    // given by play or a seek (the hand gives them); delivering() is true while the player
    // itself gives a value, so a listener tells the take's values from the hand's.
    void mute(std::function<bool(const std::string& module, int input)> muted) { muted_ = std::move(muted); }
    bool delivering() const { return delivering_ > 0; }
    // Reads the take's file again (a layer written into it), where it stands and as it
    // plays; what each input stood at before the take is kept. Throws as the constructor.
    void reread();
    // Gives the inputs which() names their state where the player stands, as a seek gives
    // it (a layer ended: its joints take the take's values again at once).
    void restate(const std::function<bool(const std::string& module, int input)>& which);
    // Told after each change of state, position by a seek, loop or range (not of each
    // value played): what a transport shows follows it.
    void onChange(std::function<void()> listener) { changed_ = std::move(listener); }
    // Told each time play reaches the range's end: the wall seconds that pass took
    // (from the play or the loop that started it at the range's start; -1 when it began
    // elsewhere).
    void onEnd(std::function<void(double wallSeconds)> listener) { ended_ = std::move(listener); }

private:
    void deliver(std::uint32_t input, int value);  // through the session; a refusal said once
    void give(std::size_t from, std::size_t to);  // events [from, to)
    void giveState(std::int64_t t);               // the state at t, as a seek gives it
    void behavioursAt(std::int64_t t);            // giveState's part for takes that switch behaviours
    void showAt(std::int64_t t);                  // the worlds' time
    void giveBackTheScene();                      // the worlds follow the host's clock
    HostSession::Input* bound(std::uint32_t input);
    HostSession::Input* given(std::uint32_t input);  // bound and not muted; nullptr otherwise
    void tell() const {
        if (changed_) changed_();
    }

    HostSession& session_;
    std::string path_;
    std::string text_;
    std::ostream& err_;
    Clock clock_;
    TakeTimeline timeline_;
    State state_ = State::stopped;
    bool loop_ = false;
    std::int64_t from_ = 0, to_ = 0;
    // While playing: the scene time at the wall time `anchorWall_`; otherwise where it stands.
    std::int64_t anchor_ = 0;
    double anchorWall_ = 0;
    double passStart_ = -1;    // wall seconds the pass began at the range's start
    std::size_t next_ = 0;     // the first value not given yet
    std::uint64_t passes_ = 0;
    std::uint64_t jumps_ = 0;
    // Each input of the take made ready in the session, found again when ports change.
    // Its baseline: where it stood before the take played (its last value, else its
    // joint's angle 0), what a seek to before its first value gives.
    struct Bound {
        HostSession::Input input;
        bool found = false, said = false;
        bool baselineTaken = false;
        std::optional<int> baseline;
        bool behaviour = false;  // "freeze" or a "behavior N": it has no baseline
    };
    void baseline(Bound& bound, JModuleObj& module, int index);
    std::optional<int> baselineOf(const std::string& module, JModuleObj& object, int index);
    // The joints a take that switches behaviours doesn't give: a behaviour moves them, so
    // a seek gives them where they stood before the take too.
    std::map<std::pair<std::string, int>, std::optional<int>> others_;
    std::optional<std::int64_t> shown_;  // the worlds' time this player gave last
    std::vector<Bound> inputs_;
    std::uint64_t portsVersion_ = ~std::uint64_t{0};
    TakeTimeline::Pose pose_;
    std::function<bool(const std::string&, int)> muted_;
    int delivering_ = 0;
    std::function<void()> changed_;
    std::function<void(double)> ended_;
};

// "0:01.250": scene nanoseconds as a transport shows them.
std::string sceneTimeText(std::int64_t nanoseconds);
