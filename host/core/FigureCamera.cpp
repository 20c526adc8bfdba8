/*
 * Reaches a figure's viewer camera through its world image, and copies it to and from a camera
 * module that the network holds under a name made from the figure's. Every access starts at
 * cameraOf, whose empty result makes the other functions give their own empty answer. keepCameras
 * writes or removes the stored places and restoreCamera reads them back.
 */
#include "host/core/FigureCamera.h"

ComRef<IWorldNavigate> cameraOf(HostSession& session, const std::string& module) {
    const ComRef<IWorldImage> image(session.worldImage(module));
    void* found = nullptr;
    if (!image || FAILED(image->QueryInterface(IID_IWorldNavigate, &found)) || !found) return ComRef<IWorldNavigate>();
    return ComRef<IWorldNavigate>(static_cast<IWorldNavigate*>(found));
}

std::vector<std::string> viewpointsOf(HostSession& session, const std::string& module) {
    std::vector<std::string> names;
    const ComRef<IWorldNavigate> camera = cameraOf(session, module);
    // Compared with S_OK itself, so another success code such as S_FALSE also counts as no
    // viewpoints.
    if (!camera || camera->Viewpoints(&names) != S_OK) return {};
    // True for an empty name as well as one of blanks only. The number is the place in the whole
    // list: {"Front", " "} becomes "Front", "Viewpoint 2".
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].find_first_not_of(' ') == std::string::npos) names[i] = "Viewpoint " + std::to_string(i + 1);
    return names;
}

std::optional<WorldCamera> movedCamera(HostSession& session, const std::string& module) {
    const ComRef<IWorldNavigate> camera = cameraOf(session, module);
    WorldCamera where;
    if (!camera || camera->GetCamera(&where) != S_OK || !where.moved) return std::nullopt;
    return where;
}

namespace {
std::string placeOf(const std::string& module) { return "camera:" + module; }
}  // namespace

void keepCameras(HostSession& session) {
    const MarionetteInspector* inspector = session.inspector();
    if (!inspector) return;
    JNetwork& network = session.network();
    for (const std::string& name : network.moduleNames()) {
        JModuleObj* figure = network.module(name);
        MarionetteState state{};
        if (!figure || isHostModule(figure) || !inspector->state(figure, &state)) continue;
        auto* kept = dynamic_cast<JCameraPlace*>(network.module(placeOf(name)));
        const std::optional<WorldCamera> where = movedCamera(session, name);
        if (!where) {
            // A figure without a world shown keeps what it had: its camera was never seen.
            if (const ComRef<IWorldImage> shown(session.worldImage(name)); kept && !shown) continue;
            // A world is shown and its camera hasn't moved, so a place from an earlier save is
            // stale; left there, restoreCamera would move the camera to it.
            if (kept) network.removeModule(placeOf(name));
            continue;
        }
        if (!kept) {
            if (network.module(placeOf(name))) continue;  // the name is another module's
            kept = static_cast<JCameraPlace*>(network.addModule("JCamera", placeOf(name)));
        }
        std::copy(where->position, where->position + 3, kept->position);
        std::copy(where->orientation, where->orientation + 4, kept->orientation);
        kept->heightAngle = where->heightAngle;
        kept->focalDistance = where->focalDistance;
        // restoreCamera ignores a place without this flag, so a camera module that was never
        // filled in moves nothing.
        kept->kept = true;
    }
}

bool restoreCamera(HostSession& session, const std::string& module) {
    const auto* kept = dynamic_cast<JCameraPlace*>(session.network().module(placeOf(module)));
    const ComRef<IWorldNavigate> camera = kept && kept->kept ? cameraOf(session, module) : ComRef<IWorldNavigate>();
    if (!camera) return false;
    WorldCamera where;
    for (int i = 0; i < 3; ++i) where.position[i] = static_cast<float>(kept->position[i]);
    for (int i = 0; i < 4; ++i) where.orientation[i] = static_cast<float>(kept->orientation[i]);
    where.heightAngle = static_cast<float>(kept->heightAngle);
    where.focalDistance = static_cast<float>(kept->focalDistance);
    return camera->SetCamera(where) == S_OK;
}
