/*
 * Joins the web panel to a live session: pages' requests are carried out, and the network, values,
 * transport and pictures go back to them. take does a turn's work in a fixed order: requests,
 * waiting touch moves, values, layers, transport, the take being recorded, then pictures. Pictures
 * come by two ways, handed over by the run through frame, or asked for by draw and fetched by
 * takeDrawn; both end in submit, which has them encoded on the pool. run_, player_ and takes_ may
 * each be null, and what depends on them is then skipped or refused.
 */
#include "host/live/LivePanel.h"

#include "host/core/FigureCamera.h"
#include "host/core/Host.h"
#include "host/core/Listen.h"
#include "host/core/Say.h"
#include "host/frames/Jpeg.h"
#include "host/takes/Player.h"
#include "host/takes/Recording.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <filesystem>
#include <ostream>

namespace {

// A module's pictures for the pages, on a pool worker: JPEG, handed to the server.
class PanelPictures : public FrameSink {
public:
    PanelPictures(WebPanel& server, std::string module) : server_(server), module_(std::move(module)) {}
    // Answers an empty string when the picture went out. An encoder's failure comes back as text,
    // so it does not leave the worker as an exception.
    std::string consume(const FramePicture& picture, long) override {
        try {
            server_.publishPicture(module_, encoder_.encode(picture.pixels(), picture.width, picture.height));
            return {};
        } catch (const JpegError& e) {
            return e.what();
        }
    }

private:
    WebPanel& server_;
    const std::string module_;
    // submit makes one sink for each module, so modules do not share an encoder.
    JpegEncoder encoder_;
};

}  // namespace

LivePanel::LivePanel(HostSession& session, const WebPanelOptions& options, double fps, int width,
                     int height, std::ostream& err)
    : session_(session), err_(err), server_(options), period_(1.0 / fps), width_(width),
      height_(height) {
    republish();
    // Hears the session's values whoever sent them, so pages also follow what other sources do.
    // They go out at the flush in take.
    listening_ = std::make_unique<ValueListening>(
        session, [this](const std::string& module, int input, int value) {
            server_.publishValue(module, input, value);
        });
}

// The order counts. The run's callback holds this object, so it is taken off first; the pictures
// still awaited each hold a reference that must be given back; and the pool is drained while
// server_ still lives, because its sinks publish to it.
LivePanel::~LivePanel() {
    if (run_) run_->watchFrames({});
    for (auto& [name, asked] : asked_) asked.pictures->Release();
    takes_.reset();  // a take being recorded is finished, whole
    pool_.drain();
}

void LivePanel::recordInto(const std::string& folder, const std::string& network) {
    takes_ = std::make_unique<TakeSwitch>(session_, folder, network, err_);
    // No JSON text is empty, so the republish that follows is sure to see a new shape and send
    // everything.
    shape_.clear();
    republish();
}

void LivePanel::record(const PanelRequest& request) {
    if (!takes_) {
        reject(request, "no takes", "this run records no takes from the panel", 404);
        return;
    }
    try {
        // A record while one is running, or a stop with none, changes nothing and still counts as
        // delivered.
        if (request.command == "record" && !takes_->recording()) {
            recordRefused_.clear();
            const std::string path = takes_->start();
            ::say(err_, "live") << "panel: recording the take " << path << std::endl;
        } else if (request.command == "stop" && takes_->recording()) {
            // Read before the stop, for the message after it.
            const std::string path = takes_->path();
            if (takes_->stop()) ::say(err_, "live") << "panel: the take " << path << " is recorded" << std::endl;
        }
    } catch (const TakeError& e) {
        // Kept for republish to show to the pages; the next attempt to record clears it.
        recordRefused_ = e.what();
        reject(request, "not recorded", e.what(), 409);
        republish();
        return;
    }
    ++counts_.delivered;
    republish();
}

void LivePanel::reject(const PanelRequest& request, const std::string& kind, const std::string& why,
                       int status) {
    ++counts_.rejected;
    // A request without a reply is counted and reported, but nobody is answered. Bytes that are
    // not UTF-8 are replaced, as the reason may quote a name from the request.
    if (request.reply) server_.answer(request.reply, status, nlohmann::json{{"error", why}}.dump(
                                                                 -1, ' ', false, nlohmann::json::error_handler_t::replace));
    say(kind, why);
}

void LivePanel::say(const std::string& kind, const std::string& why) {
    if (reported_.count(kind) || reported_.size() > reportLimit) return;
    // The set grows to one past the limit and then stays. With a limit of 2, the first two kinds
    // are reported, the third brings the closing message, and a fourth is silent.
    reported_.insert(kind);
    if (reported_.size() > reportLimit)
        ::say(err_, "live") << "panel: more than " << reportLimit
             << " kinds of fault; the rest are counted, not reported" << std::endl;
    else
        ::say(err_, "live") << "panel: " << printableAddress(why)
             << "; later ones of this kind are counted, not reported" << std::endl;
}

// The network as the pages need it: each module's ports, and for a figure its world, the
// binding of each joint (to show degrees, and where its slider rests), the behaviour that
// runs, and why it has no joints when it has none.
nlohmann::json panelJson(HostSession& session) {
    nlohmann::json shape = networkJson(session);
    const MarionetteInspector* inspector = session.inspector();
    for (nlohmann::json& entry : shape["modules"]) {
        const std::string name = entry["name"].get<std::string>();
        JModuleObj* module = session.network().module(name);
        MarionetteState state{};
        // A module the inspector has no state for is no figure here and keeps just what
        // networkJson gave it.
        if (!module || !inspector || !inspector->state(module, &state)) continue;
        entry["world"] = state.humanoidPath && *state.humanoidPath
                             ? nlohmann::json(std::filesystem::path(state.humanoidPath).filename().string())
                             : nlohmann::json();
        // One entry for each joint, null for one without a binding, so that a place in the array
        // is the joint's number.
        nlohmann::json joints = nlohmann::json::array();
        for (int i = 0; i < state.jointCount; ++i) {
            MarionetteViewerJoint joint{};
            if (inspector->viewerJoint(module, i, &joint) && joint.bound)
                joints.push_back({{"offset", joint.offset}, {"divisor", joint.divisor}});
            else
                joints.push_back(nullptr);
        }
        entry["bindings"] = std::move(joints);
        MarionetteViewerState viewer{};
        // Behaviour inputs come after the joints and one input more: with 20 joints, the behaviour
        // k = 1 is input 22. If several are active the last is told; -1 means none.
        int active = -1;
        if (inspector->viewer(module, &viewer))
            for (int k = 0; k < marionette::behaviourCount; ++k)
                if (viewer.behaviourActive[k]) active = state.jointCount + 1 + k;  // its input
        entry["active"] = active;
        entry["poses"] = session.poseNames(name);
        entry["opened"] = viewer.window != nullptr;
        entry["viewpoints"] = viewpointsOf(session, name);
        if (state.jointCount == 0) {
            const std::string problem = session.descriptionProblem(name);
            // The most telling reason first: a fault in the description, then a world without
            // joints, then no world at all.
            entry["why"] = !problem.empty() ? problem
                           : state.humanoidPath && *state.humanoidPath ? std::string("the description gives no joints")
                                                                        : std::string("no world picked yet");
        }
    }
    return shape;
}

void LivePanel::republish() {
    nlohmann::json network = panelJson(session_);
    // Taken before the counts and the recording are added to network, so that a change in those
    // alone does not look like a new shape.
    const std::string shape = network.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The frame slots each viewer missed, as the summary has them: counts, not shape (a
    // page keeps its sliders).
    std::string missed;
    if (run_)
        for (nlohmann::json& entry : network["modules"]) {
            long slots = 0;
            bool awaited = false;
            // False for a viewer whose frames the run does not follow; its entry gets no count.
            if (!run_->viewerFrames(entry["name"].get<std::string>(), &slots, &awaited)) continue;
            entry["missed"] = slots;
            // The space keeps the counts apart: 1 and 23 would otherwise read the same as 12 and
            // 3.
            missed += std::to_string(slots) + ' ';
        }
    // The Record button's state, not shape either: the take's name and its length in whole
    // seconds (a page counts on between), so it is told once a second while a take records.
    if (takes_) {
        network["takes"] = true;
        network["recording"] = takes_->recording()
                                   ? nlohmann::json{{"take", std::filesystem::path(takes_->path()).filename().string()},
                                                    {"length", static_cast<double>(takes_->length() / 1000000000)}}
                                   : nlohmann::json();
        if (!recordRefused_.empty()) network["recordRefused"] = recordRefused_;
        missed += network["recording"].dump() + recordRefused_;
    }
    // Two levels of change: with both texts as before nothing is sent; with only the counts or the
    // recording changed the network goes out, but the values below do not.
    if (shape == shape_ && missed == missed_) return;
    missed_ = missed;
    server_.publishNetwork(network.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (shape == shape_) return;
    shape_ = shape;
    // A page rebuilt starts from what each figure got last, not from nothing.
    for (const std::string& name : session_.network().moduleNames()) {
        if (isHostModule(&session_.module(name))) continue;
        for (const auto& [input, value] : session_.lastValues(name)) server_.publishValue(name, input, value);
    }
    // The values follow the network out at once, so a rebuilt page does not wait for the next
    // turn's flush.
    server_.flushValues();
}

void LivePanel::take(HostSession&, double now, double) {
    if (const std::uint64_t lost = server_.takeOverflow()) {
        counts_.rejected += lost - 1;  // and one more as it is said
        // An empty request stands in for the lost ones: it has no one to answer, and the whole
        // loss is reported as one fault.
        reject(PanelRequest{}, "overflow", "more than " + std::to_string(WebPanel::maxWaiting) +
                                               " requests waiting for the host; the rest refused", 503);
    }
    for (const PanelRequest& request : server_.take()) {
        if (!request.fault.empty() && request.status == 0) {  // the server's notice, no request
            // Only reported: nothing was asked, so nothing is counted as rejected.
            say(request.fault, request.why);
            continue;
        }
        if (!request.fault.empty()) {
            reject(request, request.fault, request.why, request.status);
            continue;
        }
        if (request.command == "record" || request.command == "stop") {
            record(request);
            continue;
        }
        if (request.command == "view") {
            // The last page to say so sets the size; the others scale it, never stretched.
            if (session_.network().module(request.module)) sizes_[request.module] = {request.width, request.height};
            continue;
        }
        if (request.command == "transport") {
            transport(request);
            continue;
        }
        if (request.command == "layer") {
            layer(request);
            continue;
        }
        if (request.command == "camera" || request.command == "touch") {
            // Looked up first, so that an unknown module is answered with 404 and not with the 400
            // of a request that could not be done.
            if (!session_.network().module(request.module)) {
                reject(request, "unknown module", "no module named '" + request.module + "'", 404);
                continue;
            }
            try {
                if (request.command == "camera")
                    hands_.camera(request);
                else
                    hands_.touch(request, now);
            } catch (const SessionError& e) {
                reject(request, "not done", e.what(), 400);
                continue;
            }
            ++counts_.delivered;
            continue;
        }
        // The commands above have each gone their way; of the rest, what is neither "rest" nor
        // "keep" is taken as the recall of a pose. Only a request without a command goes on to set
        // an input.
        if (!request.command.empty()) {
            if (!session_.network().module(request.module)) {
                reject(request, "unknown module", "no module named '" + request.module + "'", 404);
                continue;
            }
            try {
                if (request.command == "rest")
                    session_.rest(request.module);
                else if (request.command == "keep")
                    session_.keepPose(request.module, request.input);
                else
                    session_.recallPose(request.module, request.input, request.seconds);
            } catch (const SessionError& e) {
                reject(request, "not done", e.what(), 400);
                continue;
            }
            ++counts_.delivered;
            republish();  // the behaviour that ran is off; the poses kept
            continue;
        }
        // A module and input asked for before are found in the table; only new ones are looked up.
        // The module's length first: names may hold any byte, so no separator would do.
        char length[24];
        // Module "ab" with input "c" gives "2:abc", while "a" with "bc" gives "1:abc". 24
        // characters hold any 64-bit length, which has at most 20 digits, so the result of
        // to_chars needs no test.
        key_.assign(length, std::to_chars(length, length + sizeof length, request.module.size()).ptr);
        key_ += ':';
        key_ += request.module;
        key_ += request.input;
        HostSession::Input* target = inputs_.find(key_);
        int input = target ? target->index() : -1;
        if (!target) {
            JModuleObj* module = session_.network().module(request.module);
            if (!module) {
                reject(request, "unknown module", "no module named '" + request.module + "'", 404);
                continue;
            }
            try {
                input = session_.inputIndex(*module, request.input);
            } catch (const SessionError& e) {
                reject(request, "unknown input", "'" + request.module + "': " + e.what(), 404);
                continue;
            }
        }
        try {
            // The input is resolved before it is added, so a name that fails leaves nothing in the
            // table and is looked up again next time.
            if (!target) target = &inputs_.add(key_, session_.input(request.module, input));
            session_.send(*target, request.value);
        } catch (const SessionError& e) {
            reject(request, "not delivered", e.what(), 400);
            continue;
        } catch (const CException& e) {
            // The session's own errors are caught above; this one has its message in text() and
            // must not end the turn for the requests behind it.
            reject(request, "not delivered", e.text(), 400);
            continue;
        }
        ++counts_.delivered;
        if (request.reply)
            server_.answer(request.reply, 200,
                           nlohmann::json{{"module", request.module}, {"input", input}, {"value", request.value}}
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // After the requests, so a hand released in this turn has had its last place and is gone.
    hands_.moveOn(now);
    server_.flushValues();  // what was delivered this turn, from wherever it came
    // Before the transport, so that a layer which ended in this turn is already shown as kept or
    // refused.
    if (player_) layers_.tick(*player_);
    publishTransport(now);
    if (takes_) takes_->tick();
    // A world picked anew changes the inputs; looked at a few times a second.
    if (now - shapeSeen_ >= 0.25) {
        shapeSeen_ = now;
        republish();
    }
    pool_.collect();  // what became of the pictures: a page misses one at worst
    // frame is given no time of its own and goes by this one, the time of the latest turn.
    now_ = now;
    // Before draw, which passes over a viewer still in asked_: one whose picture is fetched here
    // can be asked again in the same turn.
    takeDrawn();
    // Nothing is drawn while no page is open. With a period of 0.04 and a picture due at 1.00, a
    // turn at 1.10 draws once and steps through 1.04 and 1.08 to 1.12. The period must be above
    // zero for that loop to end.
    if (server_.pages() > 0 && now >= nextPicture_) {
        draw();
        // Pictures that could not be drawn in time are skipped, not caught up.
        while (nextPicture_ <= now) nextPicture_ += period_;
    }
}

void LivePanel::transport(const PanelRequest& request) {
    if (!player_) {
        reject(request, "no take", "no take is played (live --play TAKE)", 404);
        return;
    }
    // Rounded to the nearest: a plain cast would cut a product that falls just short of a whole
    // nanosecond down by one. 1.5 seconds give 1500000000.
    const auto nanoseconds = [](double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); };
    const std::string& verb = request.input;
    try {
        if (verb == "play") player_->play();
        else if (verb == "pause") player_->pause();
        else if (verb == "toggle") player_->toggle();
        else if (verb == "stop") player_->stop();
        else if (verb == "seek") player_->seek(nanoseconds(request.seconds));
        else if (verb == "loop") player_->setLoop(request.value != 0);
        else if (verb == "range") player_->setRange(nanoseconds(request.seconds), nanoseconds(request.to));
        else if (verb == "whole") player_->clearRange();
    } catch (const SessionError& e) {
        reject(request, "not done", e.what(), 400);
        return;
    }
    ++counts_.delivered;
}

void LivePanel::layer(const PanelRequest& request) {
    if (!player_) {
        reject(request, "no take", "no take is played (live --play TAKE)", 404);
        return;
    }
    try {
        layers_.ask(request.input, request.joints, *player_);
    } catch (const SessionError& e) {
        // A kind apart from the transport's "not done", so the first failure of each is reported.
        reject(request, "layer not done", e.what(), 409);
        return;
    }
    ++counts_.delivered;
}

// While the take plays its time goes out ten times a second; every other change at once.
void LivePanel::publishTransport(double now) {
    if (!player_) return;
    const char* state = player_->playing() ? "playing" : player_->state() == TakePlayer::State::paused ? "paused" : "stopped";
    nlohmann::json shown{{"take", std::filesystem::path(player_->path()).filename().string()},
                         {"state", state},
                         {"length", static_cast<double>(player_->length()) / 1e9},
                         {"loop", player_->loop()},
                         {"from", static_cast<double>(player_->rangeStart()) / 1e9},
                         {"to", static_cast<double>(player_->rangeEnd()) / 1e9}};
    layers_.show(shown["layer"]);
    // Taken before the time and the layer's length are added: both run on as the take plays, and
    // the key must stay the same while nothing else changes.
    const std::string key = shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    shown["time"] = static_cast<double>(player_->position() / 1000000) / 1e3;  // to the millisecond
    shown["layerLength"] = layers_.length();
    const std::string text = shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The same text is not sent twice. If only the running times differ while the take plays, they
    // wait for nextTransport_: sent at 5.00, the next go out from 5.10. A seek while paused leaves
    // the key alone but passes at once, since the player is not playing.
    if (text == transportShown_ || (key == transportKey_ && player_->playing() && now < nextTransport_)) return;
    transportShown_ = text;
    transportKey_ = key;
    nextTransport_ = now + 0.1;
    server_.publishTransport(text);
}

void LivePanel::summary(std::ostream& out) const {
    // Delivered and rejected are counted here, on the host's side; the lines after them are the
    // server's own counts.
    const PanelCounts server = server_.counts();
    out << "panel messages delivered: " << counts_.delivered << '\n'
        << "panel messages rejected: " << counts_.rejected << '\n'
        << "panel requests refused: " << server.refused + server.foreign << '\n'
        << "panel pictures dropped: " << server.dropped << '\n'
        << "panel connections shed: " << server.shedBusy + server.shedSlow << " (" << server.shedBusy
        << " past the limits on connections, " << server.shedSlow << " with a request head too slow)\n";
}

// The destructor calls the run again to take the callback off, so run must outlive this object.
void LivePanel::followFrames(LiveRun& run) {
    run_ = &run;
    run.watchFrames([this](const std::string& module, const FramePicture& picture) { frame(module, picture); });
}

void LivePanel::frame(const std::string& module, const FramePicture& picture) {
    if (server_.pages() == 0) return;
    // A module seen for the first time starts at 0 and so is due at once; after that each has its
    // own clock, and one viewer's frames do not hold up another's.
    double& next = framed_[module];
    if (now_ < next) return;
    next = now_ + period_;
    FramePicture copy = pool_.buffer();
    // Encoding happens later on the pool, when the caller's picture may have changed, so the
    // pixels are copied. There are four values to a pixel: 640 x 480 makes 1228800. The cast comes
    // first so that the product is not worked out in int.
    copy.rgba.assign(picture.pixels(), picture.pixels() + static_cast<std::size_t>(picture.width) * picture.height * 4);
    copy.width = picture.width;
    copy.height = picture.height;
    submit(module, std::move(copy));
}

void LivePanel::submit(const std::string& module, FramePicture picture) {
    auto lane = lanes_.find(module);
    // A lane is made with a module's first picture and used for all its later ones.
    if (lane == lanes_.end())
        lane = lanes_.emplace(module, pool_.addLane(std::make_shared<PanelPictures>(server_, module))).first;
    // The number runs over all modules together, not for each one.
    pool_.submit(lane->second, std::move(picture), ++pictures_);
}

void LivePanel::takeDrawn() {
    for (auto it = asked_.begin(); it != asked_.end();) {
        Asked& asked = it->second;
        // Anything but S_OK leaves the picture awaited, to be looked at again next turn.
        if (asked.pictures->PictureReady() != S_OK) {
            ++it;
            continue;
        }
        FramePicture picture = pool_.buffer();
        std::string error;
        const HRESULT hr = asked.pictures->TakePicture(&picture.rgba, &error);
        // Gives back the reference draw stored, whether or not a picture came; the entry is erased
        // below either way, so the viewer can be asked anew.
        asked.pictures->Release();
        // The size must be the one asked for, since the encoder is told width and height and reads
        // that many pixels: 320 x 240 needs 307200 values. A picture of another size is dropped.
        if (SUCCEEDED(hr) && picture.rgba.size() == static_cast<std::size_t>(asked.width) * asked.height * 4) {
            picture.width = asked.width;
            picture.height = asked.height;
            submit(it->first, std::move(picture));
        }
        it = asked_.erase(it);
    }
}

void LivePanel::draw() {
    for (const std::string& name : session_.network().moduleNames()) {
        // A viewer whose frames the run writes sends those; one whose picture is still
        // awaited is not asked again.
        long missed = 0;
        bool awaited = false;
        if ((run_ && run_->viewerFrames(name, &missed, &awaited)) || asked_.count(name)) continue;
        IWorldImage* image = session_.worldImage(name);
        if (!image) continue;
        void* ahead = nullptr;
        // A successful query brings a reference of its own, so the image can be released straight
        // after. A viewer without this interface leaves ahead null and is passed over.
        image->QueryInterface(IID_IWorldPictureAhead, &ahead);
        image->Release();
        if (!ahead) continue;
        auto* pictures = static_cast<IWorldPictureAhead*>(ahead);
        const auto size = sizes_.find(name);
        const int width = size == sizes_.end() ? width_ : size->second.first;
        const int height = size == sizes_.end() ? height_ : size->second.second;
        if (FAILED(pictures->AskPicture(width, height))) {
            // Not stored in asked_, so takeDrawn would not release it.
            pictures->Release();
            continue;
        }
        // The reference passes to asked_, for takeDrawn or the destructor to release. The size is
        // kept with it because a page may change sizes_ before the picture is ready.
        asked_[name] = Asked{pictures, width, height};
    }
}
