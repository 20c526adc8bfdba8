/*
 * Records layers over the take a player plays, and lets them be undone and redone. A start makes
 * the recorder in layer_ and notes its player in on_; a stop, a recorder that has ended or the
 * destructor passes it to keep, which has it written and pushes the result on done_. Undo and redo
 * write a layer's text from before or after it back to the take and move the layer between done_
 * and undone_. Why a layer was not kept stays in refused_ until the next start.
 */
#include "host/live/LiveLayers.h"

#include "host/core/Listen.h"
#include "host/core/Say.h"
#include "host/takes/Player.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>

// The player in on_ is used here, so it must outlive this object while a layer records.
LiveLayers::~LiveLayers() {
    if (layer_ && on_) keep(*on_);
}

void LiveLayers::ask(const std::string& verb, const std::vector<JointWord>& words, TakePlayer& player) {
    if (verb == "start") {
        if (layer_) throw SessionError("a layer is being recorded already");
        // A set, so a joint named twice counts once.
        std::set<LayerRecorder::Joint> joints;
        const MarionetteInspector* inspector = session_.inspector();
        for (const auto& [module, word] : words) {
            JModuleObj* figure = session_.network().module(module);
            if (!figure) throw SessionError("no module named '" + module + "'");
            const int input = session_.inputIndex(*figure, word);
            MarionetteState state{};
            // A figure's joints are its first inputs: with 20 joints, inputs 0 to 19 pass and 20
            // is refused.
            if (!inspector || !inspector->state(figure, &state) || input >= state.jointCount)
                throw SessionError("'" + module + "' " + word + " is not a joint: only joints are layered");
            joints.insert({module, input});
        }
        // Comes after the checks, so a start refused by them leaves a player that stood still as
        // it was.
        if (!player.playing()) player.play();
        layer_ = std::make_unique<LayerRecorder>(session_, player, std::move(joints));
        on_ = &player;
        refused_.clear();
        return;
    }
    if (verb == "stop") {
        if (layer_) keep(player);
        return;
    }
    if (layer_) throw SessionError("a layer is being recorded: stop it first");
    std::vector<KeptLayer>& from = verb == "undo" ? done_ : undone_;
    std::vector<KeptLayer>& to = verb == "undo" ? undone_ : done_;
    if (from.empty()) throw SessionError(verb == "undo" ? "no layer to undo" : "no layer to redo");
    KeptLayer kept = std::move(from.back());
    from.pop_back();
    put(verb == "undo" ? kept.before : kept.after, kept, player);
    to.push_back(std::move(kept));
}

void LiveLayers::put(const std::string& text, const KeptLayer& kept, TakePlayer& player) {
    const std::string problem = putTake(kept.path, text, &player);
    if (!problem.empty()) throw SessionError(kept.path + ": " + problem);
    // A player that has gone on to another take is left alone; otherwise only the joints of this
    // layer are restated.
    if (player.path() == kept.path)
        player.restate([&kept](const std::string& module, int input) { return kept.joints.count({module, input}) > 0; });
}

void LiveLayers::tick(TakePlayer& player) {
    if (!layer_) return;
    layer_->tick();
    if (layer_->ended()) keep(player);
}

void LiveLayers::keep(TakePlayer& player) {
    // Taken out first, so that recording is over whatever follows; a layer that fails to be kept
    // is dropped, not tried again.
    std::unique_ptr<LayerRecorder> done = std::move(layer_);
    if (&player != on_) return;  // another take meanwhile: nothing to layer
    try {
        KeptLayer kept = keepLayer(std::move(done), player, "the web panel");
        say(err_, "live") << "panel: layer " << done_.size() + 1 << " of "
                          << std::filesystem::path(kept.path).filename().string() << " kept" << std::endl;
        done_.push_back(std::move(kept));
        // Each kept layer holds the take's text before and after it, and the undone ones know
        // nothing of this new layer: redoing one would write it away.
        undone_.clear();
    } catch (const SessionError& e) {
        refused_ = e.what();
        say(err_, "live") << "panel: the layer was not kept: " << printableAddress(refused_) << std::endl;
    }
}

void LiveLayers::show(nlohmann::json& layer) const {
    nlohmann::json joints = nlohmann::json::array();
    if (layer_)
        for (const LayerRecorder::Joint& joint : layer_->joints()) {
            // The module may have left the network since the start; its input is then shown by
            // number.
            JModuleObj* module = session_.network().module(joint.first);
            joints.push_back({{"module", joint.first},
                              {"input", module ? inputWord(*module, joint.second) : std::to_string(joint.second)},
                              {"index", joint.second}});
        }
    layer = {{"recording", static_cast<bool>(layer_)},
             {"joints", std::move(joints)},
             {"every", layer_ && layer_->wholeTake()},
             {"from", layer_ ? static_cast<double>(layer_->from() / 1000000) / 1e3 : 0.0},
             {"passes", layer_ ? layer_->passes() : 0},
             {"layers", done_.size()},
             {"undo", !done_.empty()},
             {"redo", !undone_.empty()}};
    if (!refused_.empty()) layer["refused"] = refused_;
}

// Nanoseconds are cut to whole milliseconds, then given in seconds: 1234567890 becomes 1234, then
// 1.234.
double LiveLayers::length() const { return layer_ ? static_cast<double>(layer_->length() / 1000000) / 1e3 : 0.0; }
