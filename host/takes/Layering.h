// A layer recorded over a take while it plays: the hand's values (any value not given by
// the take player) of the joints chosen, or of every joint the hand touches, from where
// recording started to where it stopped, made into the new take by overdubTake
// (host/takes/Overdub.h). Meanwhile the player gives those joints nothing, so the figure
// follows the hand alone. Times are the player's: scene time of the take.
// Threads: the host thread.
#pragma once

#include "host/core/Host.h"
#include "host/takes/Overdub.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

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

    // Each turn while it records: notes how far the player has come (a pause, a stop, the
    // take's end or a loop back ends the span there).
    void tick();
    // Ends the span where the player stands (or came to) and answers the layered take's
    // text, from the take's text. Throws SessionError as overdubTake does ("LINE: why"),
    // and for a layer with no span or no joint.
    std::string finish(const std::string& takeText);

    const Layer& layer() const { return layer_; }
    bool ended() const { return done_; }  // the player paused, stopped or went back
    bool wholeTake() const { return everyTouched_; }

private:
    void heard(const std::string& module, int input, int value);
    bool isJoint(const std::string& module, int input);
    HostSession& session_;
    TakePlayer& player_;
    Layer layer_;
    bool everyTouched_;
    std::int64_t reached_;
    bool done_ = false;
    ValueListening listening_;
};
