#include "host/takes/Player.h"

#include "host/core/Listen.h"
#include "host/core/Say.h"
#include "platform/files/WholeFile.h"
#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>

namespace {

std::string readTake(const std::string& path) {
    std::string text;
    const std::string problem = wholefile::read(path, wholefile::largestScript, &text);
    if (!problem.empty()) throw SessionError(path + ": can't read the take: " + problem);
    return text;
}

TakeTimeline timelineOf(const std::string& path, const std::string& text) {
    try {
        return TakeTimeline(text);
    } catch (const SessionError& e) {
        throw SessionError(path + ":" + e.what());
    }
}

// Counts a scope in, and out however it is left.
struct Counted {
    explicit Counted(int& n) : n_(n) { ++n_; }
    ~Counted() { --n_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    int& n_;
};

std::int64_t nanosecondsOf(double seconds) { return std::llround(seconds * 1e9); }

// The player that gave the worlds their time last: one transport at a time owns it.
const TakePlayer* worldsOwner = nullptr;

// The number of joints of a Marionette module (its "freeze" input comes next), or -1.
int jointCountOf(const HostSession& session, JModuleObj& module) {
    MarionetteState state{};
    const MarionetteInspector* inspector = session.inspector();
    return inspector && inspector->state(&module, &state) ? state.jointCount : -1;
}

}  // namespace

TakePlayer::Clock TakePlayer::steadyClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

TakePlayer::TakePlayer(HostSession& session, const std::string& take, std::ostream& err, Clock clock)
    : session_(session), path_(take), text_(readTake(take)), err_(err), clock_(std::move(clock)),
      timeline_(timelineOf(take, text_)), to_(timeline_.length()), inputs_(timeline_.inputs()) {}

TakePlayer::~TakePlayer() { giveBackTheScene(); }

void TakePlayer::giveBackTheScene() {
    if (worldsOwner != this) return;
    worldsOwner = nullptr;
    worldviewer::setWorldTime(std::nullopt);
}

void TakePlayer::makeNetwork() {
    const std::string base = std::filesystem::path(path_).parent_path().string();
    std::istringstream in(text_);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        try {
            const std::vector<std::string> words = splitWords(line);
            if (words.empty() || words[0].rfind('#', 0) == 0) continue;
            const std::string& command = words[0];
            if (command == "advance" || command == "send") break;
            if (command != "take" && command != "new" && command != "open" && command != "pick" && command != "load")
                throw SessionError("'" + command + "' before the take's first value: a take played on the "
                                   "transport makes its network with take, new, open, pick and load only");
            session_.runLine(line, base);
        } catch (const SessionError& e) {
            throw SessionError(path_ + ":" + std::to_string(number) + ": " + e.what());
        } catch (const CException& e) {
            throw SessionError(path_ + ":" + std::to_string(number) + ": " + e.text());
        }
    }
    portsVersion_ = ~std::uint64_t{0};
}

HostSession::Input* TakePlayer::bound(std::uint32_t input) {
    if (session_.portsVersion() != portsVersion_) {
        portsVersion_ = session_.portsVersion();
        for (Bound& b : inputs_) b.found = false;
        for (std::uint32_t c = 0; c < inputs_.size(); ++c) {
            Bound& b = inputs_[c];
            const std::string& name = timeline_.module(c);
            const std::string& word = timeline_.input(c);
            JModuleObj* module = session_.network().module(name);
            std::string why;
            if (!module) {
                why = "there is no module '" + printableAddress(name) + "'";
            } else if (const InputWord found = inputNamed(*module, word); found.index < 0) {
                why = noInputNamed(*module, word, found);
            } else {
                try {
                    b.input = session_.input(name, found.index);
                    b.found = true;
                    const int joints = jointCountOf(session_, *module);
                    b.behaviour = joints >= 0 && found.index >= joints;
                    if (!b.baselineTaken) baseline(b, *module, found.index);
                } catch (const SessionError& e) {
                    why = e.what();
                }
            }
            if (!b.found && !b.said) {
                b.said = true;
                say(err_, "play") << path_ << ": the values of '" << printableAddress(name) << " "
                                  << printableAddress(word) << "' are passed over: " << why << std::endl;
            }
        }
    }
    return inputs_[input].found ? &inputs_[input].input : nullptr;
}

HostSession::Input* TakePlayer::given(std::uint32_t input) {
    HostSession::Input* in = bound(input);
    return in && muted_ && muted_(timeline_.module(input), in->index()) ? nullptr : in;
}

void TakePlayer::reread() {
    std::string text = readTake(path_);
    TakeTimeline timeline = timelineOf(path_, text);
    std::vector<Bound> inputs(timeline.inputs());
    // Where each input stood before the take, as it was found the first time.
    for (std::uint32_t c = 0; c < inputs_.size(); ++c)
        for (std::uint32_t n = 0; n < inputs.size(); ++n)
            if (timeline.module(n) == timeline_.module(c) && timeline.input(n) == timeline_.input(c)) {
                inputs[n].baselineTaken = inputs_[c].baselineTaken;
                inputs[n].baseline = inputs_[c].baseline;
                inputs[n].said = inputs_[c].said;
            }
    const std::int64_t at = position();
    const bool whole = from_ == 0 && to_ == timeline_.length();
    text_ = std::move(text);
    timeline_ = std::move(timeline);
    inputs_ = std::move(inputs);
    portsVersion_ = ~std::uint64_t{0};
    if (whole || to_ > timeline_.length()) {
        from_ = std::min(from_, timeline_.length());
        to_ = timeline_.length();
    }
    next_ = timeline_.countUntil(at);
    tell();
}

void TakePlayer::restate(const std::function<bool(const std::string&, int)>& which) {
    timeline_.seek(position(), pose_);
    const Counted delivering(delivering_);
    for (const std::uint32_t c : pose_.order())
        if (HostSession::Input* input = given(c); input && which(timeline_.module(c), input->index())) {
            try {
                session_.send(*input, pose_.value[c]);
            } catch (const SessionError&) {
                inputs_[c].said = true;
            }
        }
}

void TakePlayer::baseline(Bound& b, JModuleObj& module, int index) {
    b.baselineTaken = true;
    // Before the take no behaviour ran, as in its render.
    if (!b.behaviour) b.baseline = baselineOf(timeline_.module(&b - inputs_.data()), module, index);
}

std::optional<int> TakePlayer::baselineOf(const std::string& name, JModuleObj& module, int index) {
    for (const auto& [input, value] : session_.lastValues(name))
        if (input == index) return value;
    MarionetteViewerJoint joint{};
    if (const MarionetteInspector* inspector = session_.inspector();
        inspector && inspector->viewerJoint(&module, index, &joint) && joint.bound)
        return joint.offset;
    return std::nullopt;
}

void TakePlayer::deliver(std::uint32_t c, int value) {
    HostSession::Input* input = given(c);
    if (!input) return;
    std::string why;
    try {
        session_.send(*input, value);
        return;
    } catch (const SessionError& e) {
        why = e.what();
    } catch (const CException& e) {
        why = e.text();
    }
    if (!inputs_[c].said)
        say(err_, "play") << path_ << ": a value was not given: " << why << std::endl;
    inputs_[c].said = true;
}

void TakePlayer::give(std::size_t from, std::size_t to) {
    const Counted delivering(delivering_);
    for (std::size_t i = from; i < to; ++i) {
        // Each value at its own time, as a render's `advance` gives it: a behaviour
        // switched off stands where it was at that time.
        showAt(timeline_.event(i).time);
        deliver(timeline_.event(i).input, timeline_.event(i).value);
    }
    next_ = std::max(next_, to);
}

void TakePlayer::showAt(std::int64_t t) {
    if (worldsOwner == this && shown_ == t) return;
    worldsOwner = this;
    shown_ = t;
    worldviewer::setWorldTime(static_cast<double>(t) / 1e9);
}

void TakePlayer::giveState(std::int64_t t) {
    timeline_.seek(t, pose_);
    const Counted delivering(delivering_);
    bool behaviours = false;
    for (std::uint32_t c = 0; c < inputs_.size(); ++c) behaviours |= bound(c) && inputs_[c].behaviour;
    if (behaviours) behavioursAt(t);
    // An input the take has given nothing yet stands as it stood before the take.
    for (std::uint32_t c = 0; c < inputs_.size(); ++c)
        if (!pose_.last[c] && bound(c) && inputs_[c].baseline) deliver(c, *inputs_[c].baseline);
    if (!behaviours)
        for (const std::uint32_t c : pose_.order()) deliver(c, pose_.value[c]);
    showAt(t);
    next_ = timeline_.countUntil(t);
}

void TakePlayer::behavioursAt(std::int64_t t) {
    // First every behaviour off and every joint the take doesn't give where it stood
    // before the take: what a behaviour that ran did to them is undone.
    std::map<std::string, int> modules;  // each with its joint count
    for (std::uint32_t c = 0; c < inputs_.size(); ++c)
        if (bound(c) && inputs_[c].behaviour) modules.emplace(timeline_.module(c), -1);
    auto muted = [&](const std::string& name, int index) { return muted_ && muted_(name, index); };
    for (auto& [name, joints] : modules) {
        JModuleObj* module = session_.network().module(name);
        if (!module || (joints = jointCountOf(session_, *module)) < 0) continue;
        try {
            if (!muted(name, joints)) {
                HostSession::Input freeze = session_.input(name, joints);
                session_.send(freeze, 0);
            }
            for (int j = 0; j < joints; ++j) {
                bool taken = false;
                for (std::uint32_t c = 0; c < inputs_.size() && !taken; ++c)
                    taken = inputs_[c].found && inputs_[c].input.module() == name && inputs_[c].input.index() == j;
                if (taken || muted(name, j)) continue;
                auto [at, added] = others_.try_emplace({name, j});
                if (added) at->second = baselineOf(name, *module, j);
                if (!at->second) continue;
                HostSession::Input joint = session_.input(name, j);
                session_.send(joint, *at->second);
            }
            // Nothing holds against the behaviours now, as in the render (--hands hold
            // would keep the walk off the joints just given).
            session_.release(name);
        } catch (const SessionError&) {  // a module that refuses is passed over, as a value is
        }
    }
    // Then the take's last values in their order, and each behaviour's last run where it
    // ended: at the next switch of its module's behaviours, or at t while it runs. That
    // end comes before the values given at the same time, as a render's clock reaches
    // a time before the values sent at it.
    struct Step {
        std::int64_t time;
        std::uint32_t input;
        bool run;  // the behaviour's end, not a value
    };
    std::vector<Step> steps;
    const std::vector<std::uint32_t> order = pose_.order();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t c = order[i];
        steps.push_back({timeline_.event(pose_.last[c] - 1).time, c, false});
        if (!inputs_[c].found || !inputs_[c].behaviour) continue;
        std::int64_t end = t;
        for (std::size_t k = i + 1; k < order.size(); ++k)
            if (inputs_[order[k]].found && inputs_[order[k]].behaviour &&
                timeline_.module(order[k]) == timeline_.module(c)) {
                end = timeline_.event(pose_.last[order[k]] - 1).time;
                break;
            }
        steps.push_back({end, c, true});
    }
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        return a.time < b.time || (a.time == b.time && a.run && !b.run);
    });
    for (const Step& step : steps)
        if (step.run)
            showAt(step.time);
        else
            deliver(step.input, pose_.value[step.input]);
}

std::int64_t TakePlayer::position() const {
    if (state_ != State::playing) return anchor_;
    const std::int64_t raw = anchor_ + nanosecondsOf(clock_() - anchorWall_);
    if (raw < to_) return raw;
    if (loop_ && to_ > from_) return from_ + (raw - to_) % (to_ - from_);
    return to_;
}

void TakePlayer::play() {
    if (state_ == State::playing) return;
    const double now = clock_();
    if (state_ == State::stopped || anchor_ >= to_ || anchor_ < from_) {
        giveState(from_);
        anchor_ = from_;
    }
    passStart_ = anchor_ == from_ ? now : -1;
    anchorWall_ = now;
    state_ = State::playing;
    showAt(anchor_);
    tell();
}

void TakePlayer::pause() {
    if (state_ != State::playing) return;
    tick();  // what was due until now is in the state it stops at
    if (state_ != State::playing) return;
    anchor_ = position();
    state_ = State::paused;
    showAt(anchor_);  // the scene stands still there
    tell();
}

void TakePlayer::stop() {
    ++jumps_;
    state_ = State::stopped;
    giveState(from_);
    anchor_ = from_;
    giveBackTheScene();  // stopped, a behaviour runs by the clock again
    tell();
}

void TakePlayer::seek(std::int64_t t) {
    t = std::clamp<std::int64_t>(t, 0, length());
    ++jumps_;
    giveState(t);
    anchor_ = t;
    anchorWall_ = clock_();
    passStart_ = t == from_ ? anchorWall_ : -1;
    if (state_ == State::stopped) state_ = State::paused;
    tell();
}

void TakePlayer::setLoop(bool loop) {
    loop_ = loop;
    tell();
}

void TakePlayer::setRange(std::int64_t from, std::int64_t to) {
    from = std::clamp<std::int64_t>(from, 0, length());
    to = std::clamp<std::int64_t>(to, 0, length());
    if (from >= to) throw SessionError("a range starts before it ends (" + sceneTimeText(from) + " to " + sceneTimeText(to) + ")");
    ++jumps_;
    if (state_ == State::playing) {  // goes on from where it is
        anchor_ = position();
        anchorWall_ = clock_();
        passStart_ = -1;
    }
    from_ = from;
    to_ = to;
    tell();
}

void TakePlayer::clearRange() { setRange(0, std::max<std::int64_t>(length(), 1)); }

bool TakePlayer::tick() {
    if (state_ != State::playing) return false;
    const double now = clock_();
    bool moved = false;
    for (;;) {
        const std::int64_t raw = anchor_ + nanosecondsOf(now - anchorWall_);
        const std::size_t due = timeline_.countUntil(std::min(raw, to_));
        if (due > next_) {
            give(next_, due);
            moved = true;
        }
        if (raw < to_) {
            showAt(raw);
            return moved;
        }
        // The range's end: the wall time it was reached at is when this pass ended.
        ++passes_;
        const double endWall = anchorWall_ + static_cast<double>(to_ - anchor_) / 1e9;
        if (ended_) ended_(passStart_ < 0 ? -1 : now - passStart_);
        if (!loop_ || to_ <= from_) {
            anchor_ = to_;
            state_ = State::paused;
            // Played to its end, the take plays no more: the scene is the clock's again
            // (a live run goes on performing), until the transport is used again.
            showAt(to_);
            giveBackTheScene();
            tell();
            return true;
        }
        giveState(from_);
        anchor_ = from_;
        anchorWall_ = endWall;
        // Passes the clock went past whole (a short range, a long wait) are counted, not played.
        const double span = static_cast<double>(to_ - from_) / 1e9;
        if (const double skipped = std::floor((now - endWall) / span); skipped >= 1) {
            passes_ += static_cast<std::uint64_t>(skipped);
            anchorWall_ += skipped * span;
        }
        passStart_ = anchorWall_;
        moved = true;
        tell();
    }
}

double TakePlayer::nextDue() const {
    if (state_ != State::playing) return HUGE_VAL;
    const std::int64_t at = next_ < timeline_.values() ? std::min(timeline_.event(next_).time, to_) : to_;
    return anchorWall_ + static_cast<double>(std::max<std::int64_t>(at - anchor_, 0)) / 1e9;
}

std::string sceneTimeText(std::int64_t nanoseconds) {
    const std::int64_t ms = std::max<std::int64_t>(nanoseconds, 0) / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}
