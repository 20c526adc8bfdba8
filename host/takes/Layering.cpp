#include "host/takes/Layering.h"

#include "host/takes/Player.h"

#include <algorithm>

LayerRecorder::LayerRecorder(HostSession& session, TakePlayer& player, std::set<Joint> joints)
    : session_(session), player_(player), everyTouched_(joints.empty()), reached_(player.position()),
      listening_(session, [this](const std::string& module, int input, int value) { heard(module, input, value); }) {
    layer_.from = reached_;
    layer_.to = reached_;
    layer_.joints = std::move(joints);
    player_.mute([this](const std::string& module, int input) { return layer_.joints.count({module, input}) > 0; });
}

LayerRecorder::~LayerRecorder() { player_.mute({}); }

bool LayerRecorder::isJoint(const std::string& module, int input) {
    const MarionetteInspector* inspector = session_.inspector();
    JModuleObj* figure = session_.network().module(module);
    MarionetteState state{};
    return figure && inspector && inspector->state(figure, &state) && input >= 0 && input < state.jointCount;
}

void LayerRecorder::heard(const std::string& module, int input, int value) {
    if (done_ || player_.delivering() || session_.acting()) return;
    tick();
    if (done_) return;
    const Joint joint{module, input};
    if (everyTouched_) {
        if (!layer_.joints.count(joint)) {
            if (!isJoint(module, input)) return;
            layer_.joints.insert(joint);  // from now on the hand's alone
        }
    } else if (!layer_.joints.count(joint)) {
        return;
    }
    layer_.hand.push_back({std::max(reached_, layer_.from), module, input, value});
}

void LayerRecorder::tick() {
    if (done_) return;
    const std::int64_t at = player_.position();
    // The player went back (a loop, a seek, stop): the span ends where it had come to.
    if (at < reached_ || !player_.playing()) {
        if (player_.state() == TakePlayer::State::paused && at >= reached_) reached_ = at;
        done_ = true;
        return;
    }
    reached_ = at;
}

std::string LayerRecorder::finish(const std::string& takeText) {
    tick();
    done_ = true;
    player_.mute({});
    layer_.to = reached_;
    if (layer_.to <= layer_.from) throw SessionError("the layer has no span: the take did not play while it recorded");
    if (layer_.joints.empty()) throw SessionError("the layer has no joints: the hand touched none");
    std::string names;
    for (const Joint& joint : layer_.joints) {
        std::string word = std::to_string(joint.second);
        if (JModuleObj* module = session_.network().module(joint.first)) word = inputWord(*module, joint.second);
        names += (names.empty() ? "" : ", ") + word;
    }
    layer_.note = "Layered by the desktop: " + names + " from " + sceneTimeText(layer_.from) + " to " +
                  sceneTimeText(layer_.to) + ".";
    const InputResolver resolve = [this](const std::string& module, const std::string& word) {
        JModuleObj* figure = session_.network().module(module);
        return figure ? inputNamed(*figure, word).index : -1;
    };
    const InputWriter write = [this](const std::string& module, int input) {
        JModuleObj* figure = session_.network().module(module);
        return quoteWord(figure ? inputWord(*figure, input) : std::to_string(input));
    };
    return overdubTake(takeText, layer_, resolve, write);
}
