// The web panel's layers over the take a live run plays (host/takes/Layering.h): Record
// layer starts one where the player stands (playing it if it stood still), Stop, or the
// player's pause, stop, seek or end, keeps it in the take's file as the desktop keeps one
// (keepLayer); undo and redo write the take back as it was before or after the layer.
// What a page shows of it goes out with the transport. Threads: the host thread.
#pragma once

#include "host/core/Host.h"
#include "host/takes/Layering.h"

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TakePlayer;

class LiveLayers {
public:
    LiveLayers(HostSession& session, std::ostream& err) : session_(session), err_(err) {}
    ~LiveLayers();  // a layer recording is kept
    LiveLayers(const LiveLayers&) = delete;
    LiveLayers& operator=(const LiveLayers&) = delete;

    using JointWord = std::pair<std::string, std::string>;  // module, input as a page names it
    // "start" (the joints chosen; none: every joint the hand touches), "stop", "undo" or
    // "redo", over the player's take. Throws SessionError why it can't be done; a layer
    // that can't be kept is said in what the pages are shown.
    void ask(const std::string& verb, const std::vector<JointWord>& joints, TakePlayer& player);
    // Each turn: a layer the player ended is kept.
    void tick(TakePlayer& player);
    bool recording() const { return static_cast<bool>(layer_); }
    // The layer's state for the transport: {recording, joints, from, passes, layers, undo,
    // redo, refused} (all but the length, which changes as it plays), and the length.
    void show(nlohmann::json& layer) const;
    double length() const;

private:
    void keep(TakePlayer& player);
    void put(const std::string& text, const KeptLayer& kept, TakePlayer& player);
    HostSession& session_;
    std::ostream& err_;
    std::unique_ptr<LayerRecorder> layer_;
    TakePlayer* on_ = nullptr;
    std::vector<KeptLayer> done_, undone_;
    std::string refused_;  // why the last layer was not kept
};
