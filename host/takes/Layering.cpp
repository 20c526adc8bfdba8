/*
 * Collects the hand's values against the player's clock and cuts them into spans that overdubTake
 * can write into a take. Construction mutes the chosen joints and starts listening; heard and tick
 * then extend the last pass, and wrapped adds a new one, until done_ is set, which is final.
 * finish turns the passes into layers and returns text without touching a file. keepLayer runs the
 * whole order of read, finish, write and restate, and puts the old text back when the new one
 * fails.
 */
#include "host/takes/Layering.h"

#include "host/takes/Player.h"
#include "platform/files/WholeFile.h"

#include <algorithm>

LayerRecorder::LayerRecorder(HostSession& session, TakePlayer& player, std::set<Joint> joints)
    : session_(session), player_(player), joints_(std::move(joints)), everyTouched_(joints_.empty()),
      jumps_(player.jumps()),
      listening_(session, [this](const std::string& module, int input, int value) { heard(module, input, value); }) {
    Pass first;
    first.from = first.to = player.position();
    for (const Joint& joint : joints_) {
        // A chosen joint is the hand's from the start, moved or not. With none chosen this loop
        // does nothing, and heard fills since at each first touch.
        first.since[joint] = first.from;
        for (const auto& [input, value] : session_.lastValues(joint.first))
            if (input == joint.second) held_[joint] = value;  // the take's, which the figure keeps
    }
    passes_.push_back(std::move(first));
    // The test looks in joints_ each time it is asked, so a joint that heard adds later is muted
    // without another call. It captures this, so it must be replaced before the recorder is gone.
    player_.mute([this](const std::string& module, int input) { return joints_.count({module, input}) > 0; });
}

LayerRecorder::~LayerRecorder() { player_.mute({}); }

std::int64_t LayerRecorder::length() const {
    std::int64_t total = 0;
    for (const Pass& pass : passes_) total += pass.to - pass.from;
    return total;
}

// A joint is an input numbered below the figure's jointCount: with 12 joints, 0 to 11 pass and 12
// does not. Without a figure or an inspector the answer is no.
bool LayerRecorder::isJoint(const std::string& module, int input) {
    const MarionetteInspector* inspector = session_.inspector();
    JModuleObj* figure = session_.network().module(module);
    MarionetteState state{};
    return figure && inspector && inspector->state(figure, &state) && input >= 0 && input < state.jointCount;
}

void LayerRecorder::heard(const std::string& module, int input, int value) {
    if (done_ || player_.delivering() || session_.acting()) return;
    // Brings pass.to up to the present, as it becomes the value's time. This may also open a new
    // pass, so passes_.back() must be read after it.
    tick();
    if (done_) return;
    const Joint joint{module, input};
    Pass& pass = passes_.back();
    if (!joints_.count(joint)) {
        if (!everyTouched_ || !isJoint(module, input)) return;
        joints_.insert(joint);  // from now on the hand's alone
        pass.since[joint] = pass.to;
    }
    pass.hand.push_back({pass.to, module, input, value});
    held_[joint] = value;
}

void LayerRecorder::wrapped(std::int64_t at) {
    // With a range of 2 s to 5 s, a last tick at 4.9 s and this one at 2.1 s, the old pass is
    // closed at 5 s and the new one covers 2 s to 2.1 s.
    passes_.back().to = player_.rangeEnd();
    Pass next;
    next.from = player_.rangeStart();
    next.to = std::max(at, next.from);
    // The figure holds what the hand gave last (the wrap gives the layered joints nothing):
    // this pass starts from it.
    for (const Joint& joint : joints_) {
        next.since[joint] = next.from;
        if (const auto held = held_.find(joint); held != held_.end())
            next.hand.push_back({next.from, joint.first, joint.second, held->second});
    }
    passes_.push_back(std::move(next));
}

void LayerRecorder::tick() {
    if (done_) return;
    const std::int64_t at = player_.position();
    Pass& pass = passes_.back();
    // Tested before the position is used, since a seek backwards would otherwise pass for a wrap.
    // pass.to keeps what the last tick gave it.
    if (player_.jumps() != jumps_) {  // a seek, a stop, a range: the layer ends where it had come to
        done_ = true;
        return;
    }
    if (!player_.playing()) {  // paused, or at the take's end
        if (at >= pass.to) pass.to = at;
        done_ = true;
        return;
    }
    if (at < pass.to) {
        if (player_.loop())
            wrapped(at);
        else
            done_ = true;
        return;
    }
    pass.to = at;
}

std::string LayerRecorder::finish(const std::string& takeText, const std::string& by) {
    tick();
    done_ = true;
    player_.mute({});
    if (length() <= 0) throw SessionError("the layer has no span: the take did not play while it recorded");
    if (joints_.empty()) throw SessionError("the layer has no joints: the hand touched none");
    // A span a pass and a start: the joints touched first at one time make one layer.
    std::vector<Layer> layers;
    for (const Pass& pass : passes_) {
        std::map<std::int64_t, std::set<Joint>> starts;
        // A joint first touched right at the pass's end has an empty span, which overdubTake would
        // refuse, so it is left out.
        for (const auto& [joint, since] : pass.since)
            if (since < pass.to) starts[since].insert(joint);
        // In a pass that ends at 5 s, with one joint touched at 1 s and another at 3 s, this makes
        // two layers: 1 s to 5 s and 3 s to 5 s, each with its own joint's values.
        for (const auto& [since, joints] : starts) {
            Layer layer;
            layer.from = since;
            layer.to = pass.to;
            layer.joints = joints;
            for (const LayerValue& value : pass.hand)
                if (joints.count({value.module, value.input})) layer.hand.push_back(value);
            layers.push_back(std::move(layer));
        }
    }
    if (layers.empty()) throw SessionError("the layer has no span: the take did not play while it recorded");
    std::string names;
    for (const Joint& joint : joints_) {
        std::string word = std::to_string(joint.second);
        if (JModuleObj* module = session_.network().module(joint.first)) word = inputWord(*module, joint.second);
        names += (names.empty() ? "" : ", ") + word;
    }
    std::string note = "Layered by " + by + ": " + names + " from " + sceneTimeText(from()) + " to " + sceneTimeText(to());
    if (passes_.size() > 1) note += ", in " + std::to_string(passes_.size()) + " passes of the loop";
    // Only the first layer carries the note, so the take gets one comment line however many layers
    // there are.
    layers.front().note = note + ".";
    const InputResolver resolve = [this](const std::string& module, const std::string& word) {
        JModuleObj* figure = session_.network().module(module);
        return figure ? inputNamed(*figure, word).index : -1;
    };
    const InputWriter write = [this](const std::string& module, int input) {
        JModuleObj* figure = session_.network().module(module);
        return quoteWord(figure ? inputWord(*figure, input) : std::to_string(input));
    };
    return overdubTake(takeText, layers, resolve, write);
}

KeptLayer keepLayer(std::unique_ptr<LayerRecorder> layer, TakePlayer& player, const std::string& by) {
    KeptLayer kept;
    kept.path = player.path();
    if (const std::string problem = wholefile::read(kept.path, wholefile::largestScript, &kept.before); !problem.empty())
        throw SessionError(kept.path + ": " + problem);
    try {
        kept.after = layer->finish(kept.before, by);
    } catch (const SessionError& e) {
        throw SessionError(kept.path + ":" + e.what());
    }
    // Copied while the recorder still exists; restate needs the joints after it is gone.
    kept.joints = layer->joints();
    layer.reset();  // the player gives every joint again
    try {
        // A failed write is thrown so that it takes the same way back as a SessionError from
        // reread.
        if (const std::string problem = putTake(kept.path, kept.after, &player); !problem.empty())
            throw SessionError(kept.path + ": " + problem);
    } catch (const SessionError&) {
        putTake(kept.path, kept.before, nullptr);  // a take the player can't read is not kept
        throw;
    }
    // Where the take plays on, the layer's joints are the take's again at once.
    player.restate([&kept](const std::string& module, int input) { return kept.joints.count({module, input}) > 0; });
    return kept;
}

std::string putTake(const std::string& path, const std::string& text, TakePlayer* player) {
    if (std::string problem = wholefile::write(path, text, wholefile::named); !problem.empty()) return problem;
    // Comes after the write, so that the player reads the new text; a player on another take is
    // left alone.
    if (player && player->path() == path) player->reread();
    return {};
}
