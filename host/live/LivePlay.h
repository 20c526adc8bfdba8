// `live --play TAKE [--loop]`: a take played into the live run at the clock's pace, from
// the run's start, by the one take player (host/takes/Player.h), so that the run's frames,
// its web panel (which shows the player's transport) and its OSC listeners all see it.
// Threads: the host thread.
#pragma once

#include "host/live/Live.h"
#include "host/takes/Player.h"

#include <iosfwd>
#include <string>

class LivePlay : public LiveSource {
public:
    // Reads the take (throws SessionError); it plays from the run's first turn.
    LivePlay(HostSession& session, const std::string& take, bool loop, std::ostream& err);
    void take(HostSession& session, double now, double until) override;
    // "take passes played: N".
    void summary(std::ostream& out) const override;
    double due() const override { return started_ ? player_.nextDue() : 0; }
    TakePlayer& player() { return player_; }

private:
    double now_ = 0;  // the run's seconds at this turn: the player's clock
    bool started_ = false;
    std::ostream& err_;
    TakePlayer player_;
};
