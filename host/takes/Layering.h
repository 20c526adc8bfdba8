// A layer recorded over a take while it plays: the hand's values (any value not given by
// the take player) of the joints chosen, or of every joint the hand touches (each from its
// first touch), from where recording started to where it stopped, made into the new take
// by overdubTake (host/takes/Overdub.h). Meanwhile the player gives those joints nothing,
// so the figure follows the hand alone. Times are the player's: scene time of the take.
//
// Recording goes on through a loop's wrap: each pass over the range is a span of its own,
// written over the take in the order they came, so where two passes cover the same time
// the later one wins. A pass after a wrap starts with the values the hand holds then (what
// the figure shows, as the player's wrap leaves the layered joints alone). A pause, a
// stop, a seek, a range set or the take's end (no loop) ends the layer.
// Threads: the host thread.
#pragma once

#include "host/core/Host.h"
#include "host/takes/Overdub.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TakePlayer;

class LayerRecorder {
public:
    using Joint = std::pair<std::string, int>;  // module, input
    // Starts at the player's position now; joints empty: every joint the hand touches.
    // Only the figures' joints are layered (not freeze or the behaviours).
    LayerRecorder(HostSession& session, TakePlayer& player, std::set<Joint> joints);
    ~LayerRecorder();  // the player gives every joint again
    LayerRecorder(const LayerRecorder&) = delete;
    LayerRecorder& operator=(const LayerRecorder&) = delete;

    // Each turn while it records: notes how far the player has come (a wrap starts the
    // next pass; a pause, a stop, a jump or the take's end ends the layer there).
    void tick();
    // Ends the layer where the player stands (or came to) and answers the layered take's
    // text, from the take's text; by says who layered it, in the note the take gets
    // ("the desktop"). Throws SessionError as overdubTake does ("LINE: why"), and for a
    // layer with no span or no joint.
    std::string finish(const std::string& takeText, const std::string& by = "the desktop");

    std::int64_t from() const { return passes_.front().from; }  // where it started
    std::int64_t to() const { return passes_.back().to; }       // where it has come to
    std::size_t passes() const { return passes_.size(); }        // 1, and one more each wrap
    std::int64_t length() const;                                 // scene time recorded, all passes
    const std::set<Joint>& joints() const { return joints_; }
    bool ended() const { return done_; }  // the player paused, stopped or jumped
    bool wholeTake() const { return everyTouched_; }

private:
    struct Pass {
        std::int64_t from = 0, to = 0;
        std::map<Joint, std::int64_t> since;  // each joint's span starts here in this pass
        std::vector<LayerValue> hand;
    };
    void heard(const std::string& module, int input, int value);
    bool isJoint(const std::string& module, int input);
    void wrapped(std::int64_t at);
    HostSession& session_;
    TakePlayer& player_;
    std::set<Joint> joints_;
    bool everyTouched_;
    std::uint64_t jumps_;
    std::vector<Pass> passes_;
    std::map<Joint, int> held_;  // what each joint shows: the hand's last, or the take's at the start
    bool done_ = false;
    ValueListening listening_;
};

// A layer made into its take's file: the file read, layered, written anew whole (a reader
// sees the old take or the new one), the layer's joints given back to the player, which
// reads the take again and gives them the take's values where it stands. The desktop and
// the web panel keep layers this one way. Throws SessionError "TAKE:why" or
// "TAKE:LINE: why"; then nothing is written and the player gives every joint again.
struct KeptLayer {
    std::string path, before, after;  // the take's text before and after: an undo's two sides
    std::set<LayerRecorder::Joint> joints;
};
KeptLayer keepLayer(std::unique_ptr<LayerRecorder> layer, TakePlayer& player, const std::string& by);
// A take's text written back whole (an undo or a redo of a layer); the player, when it
// plays that take, reads it again. Answers what failed ("" when written), as wholefile.
std::string putTake(const std::string& path, const std::string& text, TakePlayer* player);
