// The control's camera, moved from a view: one-way messages to its world process, whose
// pictures and live window follow.
#include "platform/worldviewer/Control.h"

#include <algorithm>
#include <cmath>

namespace worldviewer::detail {

template <class Move>
HRESULT Navigation::navigate(const Move& move) {
    if (!link_) return S_FALSE;
    link_->send(move);
    return S_OK;
}

HRESULT Navigation::Orbit(float yaw, float pitch) {
    if (!std::isfinite(yaw) || !std::isfinite(pitch)) return E_INVALIDARG;
    return navigate(message::Orbit{yaw, pitch});
}
HRESULT Navigation::Pan(float dx, float dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return E_INVALIDARG;
    return navigate(message::Pan{dx, dy});
}
HRESULT Navigation::Zoom(float factor) {
    if (!(factor > 0) || !std::isfinite(factor)) return E_INVALIDARG;
    return navigate(message::Zoom{factor});
}
HRESULT Navigation::Home() { return navigate(message::Home{}); }

HRESULT Navigation::Viewpoints(std::vector<std::string>* names) {
    if (!names) return E_POINTER;
    if (!link_) return S_FALSE;
    // Asked once a world: a world's viewpoints stay, and a host that asks often (a panel's
    // page, four times a second) would otherwise wait on a world process that is drawing
    // slowly, holding up every other figure.
    if (viewpointsOf_.lock() != link_) {
        viewpointsOf_ = link_;
        viewpointsFound_ = E_FAIL;
        viewpoints_.clear();
        Reply reply;
        message::Text answer;
        if (!link_->request(message::Viewpoints{}, &reply) || reply.status != Status::ok || !readAnswer(reply, &answer))
            return E_FAIL;
        // One a line, each ended: the world process is not trusted to keep to the count.
        std::vector<std::string> read;
        for (std::size_t at = 0; at < answer.text.size();) {
            const std::size_t end = answer.text.find('\n', at);
            if (end == std::string::npos || read.size() == message::Viewpoints::maxViewpoints) return E_FAIL;
            read.push_back(answer.text.substr(at, end - at));
            at = end + 1;
        }
        viewpoints_ = std::move(read);
        viewpointsFound_ = S_OK;
    }
    if (viewpointsFound_ == S_OK) *names = viewpoints_;
    return viewpointsFound_;
}
HRESULT Navigation::ToViewpoint(int index) {
    if (index < 0 || index >= static_cast<int>(message::Viewpoints::maxViewpoints)) return E_INVALIDARG;
    return navigate(message::Viewpoint{static_cast<std::uint32_t>(index)});
}
HRESULT Navigation::GetCamera(WorldCamera* camera) {
    if (!camera) return E_POINTER;
    if (!link_) return S_FALSE;
    Reply reply;
    if (!link_->request(message::GetCamera{}, &reply)) return E_FAIL;
    if (reply.status == Status::invalid) return S_FALSE;
    message::CameraPlace answer;
    if (reply.status != Status::ok || !readAnswer(reply, &answer)) return E_FAIL;
    std::copy_n(answer.position, 3, camera->position);
    std::copy_n(answer.orientation, 4, camera->orientation);
    camera->heightAngle = answer.heightAngle;
    camera->focalDistance = answer.focalDistance;
    camera->moved = answer.moved != 0;
    return S_OK;
}
HRESULT Navigation::SetCamera(const WorldCamera& camera) {
    message::Camera put;
    std::copy_n(camera.position, 3, put.place.position);
    std::copy_n(camera.orientation, 4, put.place.orientation);
    put.place.heightAngle = camera.heightAngle;
    put.place.focalDistance = camera.focalDistance;
    put.place.moved = 1;
    if (!put.place.valid()) return E_INVALIDARG;
    return navigate(put);
}

}  // namespace worldviewer::detail
