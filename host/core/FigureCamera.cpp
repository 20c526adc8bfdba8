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
    if (!camera || camera->Viewpoints(&names) != S_OK) return {};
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
