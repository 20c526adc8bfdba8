/*
 * Carries a page's camera and touch requests out on a figure's viewer and tells the pages what is
 * held. A grab puts a Hand for the module into hands_, a move writes its place into that Hand, and
 * a release erases it. A move whose frame has come is given at once; otherwise it waits for
 * moveOn, and due tells when that will be. Places first pass through toPicture, since the figure
 * is held in the pixels of the viewer's last picture.
 */
#include "host/live/LiveHands.h"

#include "host/core/FigureCamera.h"

#include <nlohmann/json.hpp>

#include <algorithm>

LiveHands::LiveHands(HostSession& session, WebPanel& server, double period)
    : session_(session), server_(server), period_(period) {}

// Just S_OK counts as moved: another success code, such as S_FALSE, also ends in the throw below.
void LiveHands::camera(const PanelRequest& request) {
    const ComRef<IWorldNavigate> camera = cameraOf(session_, request.module);
    if (!camera) throw SessionError("'" + request.module + "' shows no world to move the camera in");
    const std::string& verb = request.input;
    const float a = static_cast<float>(request.seconds), b = static_cast<float>(request.to);
    HRESULT hr = S_OK;
    if (verb == "orbit") hr = camera->Orbit(a, b);
    else if (verb == "zoom") hr = camera->Zoom(a);
    else if (verb == "pan") hr = camera->Pan(a, b);
    else if (verb == "home") hr = camera->Home();
    else if (verb == "viewpoint") {
        // With three viewpoints, 2 goes on to the camera and 3 throws here.
        if (request.value >= static_cast<int>(viewpointsOf(session_, request.module).size()))
            throw SessionError("the world of '" + request.module + "' has no viewpoint " + std::to_string(request.value));
        hr = camera->ToViewpoint(request.value);
    }
    if (hr != S_OK) throw SessionError("the camera of '" + request.module + "' did not move");
}

namespace {

// The size of the viewer's last picture, which touch pixels belong to; false before one.
bool lastPictureSize(HostSession& session, const std::string& module, int* width, int* height) {
    const ComRef<IWorldImage> image(session.worldImage(module));
    void* found = nullptr;
    if (!image || FAILED(image->QueryInterface(IID_IWorldTouch, &found)) || !found) return false;
    const ComRef<IWorldTouch> eye(static_cast<IWorldTouch*>(found));
    TouchPick ray;
    // The pick is made for the width and height it reports; nothing else in ray is read. The
    // outputs are written only on success.
    if (eye->PickPixel(0.5, 0.5, {}, &ray) != S_OK || ray.width <= 0 || ray.height <= 0) return false;
    *width = ray.width;
    *height = ray.height;
    return true;
}

// A name with bytes that are not UTF-8 has them replaced; dump's default handler would throw.
std::string text(const nlohmann::json& json) { return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// The request carries x in seconds and y in to. With a page picture of 400 x 300 and a last
// picture of 800 x 600 the scale is 2, so (300, 150) becomes 400 + (300 - 200) * 2 = 600 and 300 +
// 0 = 300. request.height is a divisor and must not be zero.
void LiveHands::toPicture(const std::string& module, const PanelRequest& request, double* x, double* y) {
    // The page's picture may be an older size than the last one drawn: scaled to it.
    int width = 0, height = 0;
    if (!lastPictureSize(session_, module, &width, &height))
        throw SessionError("the viewer of '" + module + "' has drawn no picture of its world yet");
    // The field of view spans a picture's height: about the middle, pixels scale with it.
    const double scale = static_cast<double>(height) / request.height;
    *x = width / 2.0 + (request.seconds - request.width / 2.0) * scale;
    *y = height / 2.0 + (request.to - request.height / 2.0) * scale;
}

void LiveHands::letGo(const std::string& module) {
    server_.publishNotice("touch\n" + module, text({{"type", "touch"}, {"module", module}, {"holding", false}}));
}

void LiveHands::touch(const PanelRequest& request, double now) {
    const std::string& verb = request.input;
    auto at = hands_.find(request.module);
    if (verb == "grab") {
        if (at != hands_.end()) hands_.erase(at);  // a grab lets go of what was held
        // The Hand stays a local until the grab has succeeded, so a throw from toPicture or a miss
        // leaves no entry in hands_.
        Hand hand;
        hand.figure = std::make_unique<FigureTouch>(session_, request.module);
        double x = 0, y = 0;
        toPicture(request.module, request, &x, &y);
        if (!hand.figure->grab(x, y, request.value != 0)) return letGo(request.module);
        const std::vector<int> inputs = hand.figure->holdingInputs();
        hand.input = inputs.back();
        // Due at once: the first move after a grab need not wait a frame.
        hand.next = now;
        Hand& kept = hands_[request.module] = std::move(hand);
        show(request.module, kept);
        return;
    }
    if (at == hands_.end()) return;  // nothing held: a move or a release after a miss
    if (verb == "move") {
        // Moves within one frame overwrite each other, so the figure gets the newest place only.
        // toPicture throws before it writes, which keeps the earlier place whole.
        toPicture(request.module, request, &at->second.x, &at->second.y);
        at->second.waiting = true;
        if (now >= at->second.next) move(request.module, at->second, now);
        return;
    }
    if (at->second.waiting) move(request.module, at->second, now);  // the last place comes first
    hands_.erase(at);
    letGo(request.module);
}

// Both fields are set before the figure moves, so a move that throws is not tried again on the
// next turn. With a period of 0.04, a move at 10.00 makes later ones wait until 10.04.
void LiveHands::move(const std::string& module, Hand& hand, double now) {
    hand.waiting = false;
    hand.next = now + period_;
    hand.figure->move(hand.x, hand.y);
    show(module, hand);
}

void LiveHands::moveOn(double now) {
    for (auto& [module, hand] : hands_) {
        if (!hand.waiting || now < hand.next) continue;
        try {
            move(module, hand, now);
        } catch (const SessionError&) {
            hand.waiting = false;  // the world went away: the release lets go
        }
    }
}

double LiveHands::due() const {
    double next = std::numeric_limits<double>::infinity();
    // A hand held still has no move waiting and sets no time.
    for (const auto& [module, hand] : hands_)
        if (hand.waiting) next = std::min(next, hand.next);
    return next;
}

void LiveHands::show(const std::string& module, Hand& hand) {
    const FigureTouch::Overlay overlay = hand.figure->overlay();
    nlohmann::json shown{{"type", "touch"}, {"module", module}, {"holding", true}, {"input", hand.input}};
    if (overlay.shown) {
        shown["centre"] = {overlay.centre[0], overlay.centre[1]};
        shown["axisEnd"] = {overlay.axisEnd[0], overlay.axisEnd[1]};
        shown["held"] = {overlay.held[0], overlay.held[1]};
    }
    // The pixels are those of the viewer's last picture: its size, for the page to scale.
    int width = 0, height = 0;
    if (lastPictureSize(session_, module, &width, &height)) {
        shown["width"] = width;
        shown["height"] = height;
    }
    server_.publishNotice("touch\n" + module, text(shown));
}
