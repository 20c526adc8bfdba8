// The control's camera, moved from a view: one-way messages to its world process, whose
// pictures and live window follow.
#include "platform/worldviewer/Control.h"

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

}  // namespace worldviewer::detail
