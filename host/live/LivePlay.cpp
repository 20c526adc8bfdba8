/*
 * Plays a take into the live run on a clock that take() sets: the player reads now_ through the
 * lambda given to it, so within one turn it sees a single, unchanging time.
 */
#include "host/live/LivePlay.h"

#include "host/core/Say.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

LivePlay::LivePlay(HostSession& session, const std::string& take, bool loop, std::ostream& err)
    : err_(err), player_(session, take, err, [this] { return now_; }) {
    player_.setLoop(loop);
    player_.onEnd([this](double wall) {
        char text[128];
        const std::string name = std::filesystem::path(player_.path()).filename().string();
        if (wall >= 0)
            std::snprintf(text, sizeof text, "played %s to %s in %.3f s", name.c_str(),
                          sceneTimeText(player_.rangeEnd()).c_str(), wall);
        else
            std::snprintf(text, sizeof text, "played %s to %s", name.c_str(), sceneTimeText(player_.rangeEnd()).c_str());
        say(err_, "live") << text << std::endl;
    });
}

void LivePlay::take(HostSession&, double now, double) {
    if (!started_) {
        // From the run's time 0, the frames' clock: frame k and the take's time k/fps meet.
        started_ = true;
        // play() reads the clock as 0 even when the first turn comes late. If that turn comes at
        // 0.25 s, the tick below already reads 0.25.
        now_ = 0;
        player_.play();
    }
    now_ = now;
    player_.tick();
}

void LivePlay::summary(std::ostream& out) const { out << "take passes played: " << player_.passes() << '\n'; }
