// Taking the figure by the hand: what is under a pixel of the control's last picture,
// where a joint turns and where a point shows, each a request to its world process.
#include "platform/worldviewer/Control.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace worldviewer::detail {

namespace {

// DEF names one a line, as the touch requests take them; false for a name that can't be.
bool jointLines(const std::vector<std::string>& joints, std::string* lines) {
    for (const std::string& joint : joints) {
        if (joint.find('\n') != std::string::npos) return false;
        *lines += joint + '\n';
    }
    return true;
}

}  // namespace

HRESULT Touch::PickPixel(double x, double y, const std::vector<std::string>& joints,
                       TouchPick* pick) {
    if (!pick) return E_POINTER;
    if (!std::isfinite(x) || !std::isfinite(y)) return E_INVALIDARG;
    if (!link_) return S_FALSE;
    message::PickPixel ask{x, y, joints.empty() ? 0u : 1u, {}};
    if (!jointLines(joints, &ask.joints)) return E_INVALIDARG;
    Reply reply;
    if (!link_->request(ask, &reply)) return E_FAIL;
    if (reply.status != Status::ok) return S_FALSE;
    message::PixelPick answer;
    if (!readAnswer(reply, &answer) || answer.joint < -1 ||
        answer.joint >= static_cast<std::int32_t>(joints.size()))
        return E_FAIL;
    *pick = TouchPick{answer.joint, answer.hit != 0, {}, {}, {}, answer.width, answer.height};
    std::copy_n(answer.point, 3, pick->point);
    std::copy_n(answer.origin, 3, pick->origin);
    std::copy_n(answer.direction, 3, pick->direction);
    return S_OK;
}
HRESULT Touch::JointPlace(const char* node, const float axis[3], float centre[3],
                        float worldAxis[3]) {
    if (!node || !axis || !centre || !worldAxis) return E_POINTER;
    if (!link_) return S_FALSE;
    message::JointPlace ask{node, {axis[0], axis[1], axis[2]}};
    Reply reply;
    if (!link_->request(ask, &reply)) return E_FAIL;
    if (reply.status != Status::ok) return E_INVALIDARG;
    message::Place answer;
    if (!readAnswer(reply, &answer)) return E_FAIL;
    std::copy_n(answer.centre, 3, centre);
    std::copy_n(answer.axis, 3, worldAxis);
    return S_OK;
}
HRESULT Touch::JointParents(const std::vector<std::string>& joints, std::vector<int>* parents) {
    if (!parents) return E_POINTER;
    if (!link_) return S_FALSE;
    message::JointParents ask;
    if (!jointLines(joints, &ask.joints)) return E_INVALIDARG;
    Reply reply;
    message::Text answer;
    if (!link_->request(ask, &reply) || reply.status != Status::ok || !readAnswer(reply, &answer))
        return E_FAIL;
    // One index a joint, each of a joint or -1: the world process is not trusted to say so.
    std::istringstream words(answer.text);
    std::vector<int> read;
    for (long parent; words >> parent;) {
        if (parent < -1 || parent >= static_cast<long>(joints.size())) return E_FAIL;
        read.push_back(static_cast<int>(parent));
    }
    if (!words.eof() || read.size() != joints.size()) return E_FAIL;
    *parents = std::move(read);
    return S_OK;
}
HRESULT Touch::ProjectPoint(const float point[3], double* x, double* y) {
    if (!point || !x || !y) return E_POINTER;
    if (!link_) return S_FALSE;
    Reply reply;
    if (!link_->request(message::ProjectPoint{{point[0], point[1], point[2]}}, &reply)) return E_FAIL;
    message::Projected answer;
    if (reply.status != Status::ok || !readAnswer(reply, &answer)) return E_FAIL;
    *x = answer.x;
    *y = answer.y;
    return answer.shown ? S_OK : S_FALSE;
}

}  // namespace worldviewer::detail
