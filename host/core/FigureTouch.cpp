/*
 * Turns pointer positions in a viewer's picture into joint values. Construction lists the module's
 * bound joints. A grab picks the one under a pixel, adds its parents for a reach, and records how
 * they stand. Each move then works out values from that record and the new pointer ray, and sends
 * those that differ from the last ones sent. The grip these calls share keeps the recorded chain
 * beside the sent values, and from the two carried and overlay tell where points stand now.
 * Without a grip, a move sends nothing and the overlay stays hidden.
 */
#include "host/core/FigureTouch.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

touch::Vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }

// A reach's chain ends at the shoulder or the hip it hangs from.
bool endsAChain(const std::string& label) {
    // Part of the label is enough and case counts: "robot left hip" ends a chain, "Left Hip" does
    // not, and neither does a joint with no label.
    return label.find("shoulder") != std::string::npos || label.find("hip") != std::string::npos;
}

}  // namespace

FigureTouch::FigureTouch(HostSession& session, const std::string& module)
    : session_(session), module_(module) {
    JModuleObj& target = session.module(module);
    const MarionetteInspector* inspector = session.inspector();
    MarionetteState state{};
    if (!inspector || !inspector->state(&target, &state))
        throw SessionError("'" + module + "' is not a Marionette");
    // Joints that are unbound or have no DEF name are passed over, so a place in joints_ is not an
    // input number; input keeps the number.
    for (int i = 0; i < state.jointCount; ++i) {
        MarionetteJoint joint{};
        MarionetteViewerJoint bound{};
        if (!inspector->joint(&target, i, &joint) || !inspector->viewerJoint(&target, i, &bound) ||
            !bound.bound || !joint.defName)
            continue;
        Joint& made = joints_.emplace_back();
        made.input = i;
        made.node = joint.defName;
        made.label = joint.label ? joint.label : "";
        std::copy(bound.axis, bound.axis + 3, made.axis);
        made.scale = {bound.offset, bound.divisor};
        // Grows in step with joints_: the joint index a pick answers and the parents from
        // JointParents count along this list and are used directly on joints_.
        nodes_.push_back(made.node);
    }
    if (joints_.empty())
        throw SessionError("'" + module + "' has no bound joints (open it and pick a world first)");
    pins_ = session.pins(module);
    depth = session.reachDepth(module);
}

ComRef<IWorldTouch> FigureTouch::touch() {
    const ComRef<IWorldImage> image(session_.worldImage(module_));
    void* found = nullptr;
    if (!image || FAILED(image->QueryInterface(IID_IWorldTouch, &found)) || !found)
        throw SessionError("the viewer of '" + module_ + "' can't be touched (open it and pick a world first)");
    return ComRef<IWorldTouch>(static_cast<IWorldTouch*>(found));
}

std::optional<FigureTouch::Under> FigureTouch::under(double x, double y) {
    TouchPick pick;
    const HRESULT hr = touch()->PickPixel(x, y, nodes_, &pick);
    // S_FALSE is a success code, so FAILED would let it through; it needs its own test.
    if (hr == S_FALSE) throw SessionError("the viewer of '" + module_ + "' has drawn no picture of its world yet");
    if (FAILED(hr)) throw SessionError("the world process of '" + module_ + "' could not answer a pick");
    if (!pick.hit || pick.joint < 0) return std::nullopt;
    const Joint& joint = joints_[static_cast<std::size_t>(pick.joint)];
    return Under{joint.input, joint.label, joint.node, vec(pick.point), pick.width, pick.height};
}

int FigureTouch::valueNow(int input) {
    const auto joint = std::find_if(joints_.begin(), joints_.end(), [&](const Joint& j) { return j.input == input; });
    if (joint == joints_.end()) throw SessionError("input " + std::to_string(input) + " of '" + module_ + "' is no bound joint");
    const ComRef<IWorldImage> image(session_.worldImage(module_));
    std::string text;
    if (!image || FAILED(image->FieldText(joint->node.c_str(), "rotation", &text))) return joint->scale.offset;
    std::istringstream in(text);
    double x = 0, y = 0, z = 0, angle = 0;
    if (!(in >> x >> y >> z >> angle)) return joint->scale.offset;
    // The field holds an axis and an angle: about the joint's own axis (either way), or no
    // turn at all; any other turn is not one of this joint's values.
    const touch::Vec3 own = touch::normalised(vec(joint->axis));
    // The cosine between the field's axis and the joint's. For an axis of 0 1 0, a field "0 -1 0
    // 0.5" gives -1, so the turn is read as -0.5 about the joint's own axis.
    const double along = touch::dot(touch::normalised({x, y, z}), own);
    // Tested before the axis: "0 0 1 0" is no turn whatever axis it names, even on a joint that
    // turns about x.
    if (std::abs(angle) < 1e-7) return joint->scale.value(0);
    // Leaves room for rounding in the text: axes up to about a quarter of a degree apart count as
    // the same.
    if (std::abs(along) < 1 - 1e-5) return joint->scale.offset;
    return joint->scale.value(along > 0 ? angle : -angle);
}

touch::ChainJoint FigureTouch::standing(const Joint& joint) {
    float centre[3], axis[3];
    if (touch()->JointPlace(joint.node.c_str(), joint.axis, centre, axis) != S_OK)
        throw SessionError("the world of '" + module_ + "' has no joint '" + joint.node + "'");
    return {{vec(centre), vec(axis)}, joint.scale, valueNow(joint.input), pinned(joint.input)};
}

touch::Ray FigureTouch::rayAt(double x, double y) {
    TouchPick pick;
    // No nodes are given, since only the pixel's ray is wanted; it is used whether or not anything
    // was hit.
    if (touch()->PickPixel(x, y, {}, &pick) != S_OK)
        throw SessionError("the viewer of '" + module_ + "' has drawn no picture of its world yet");
    return {vec(pick.origin), vec(pick.direction)};
}

bool FigureTouch::grab(double x, double y, bool reach) {
    // The old grip goes first and the new one is stored only when complete, so a miss or an
    // exception leaves nothing held.
    grip_.reset();
    const std::optional<Under> hit = under(x, y);
    if (!hit) return false;
    Grip grip;
    grip.reach = reach;
    grip.grabbed = hit->point;
    grip.facing = rayAt(x, y).direction;
    // The search needs no end test, because under took the input from joints_ itself.
    std::size_t at = 0;
    while (joints_[at].input != hit->input) ++at;
    grip.joints.push_back(static_cast<int>(at));
    if (reach) {
        std::vector<int> parents;
        if (touch()->JointParents(nodes_, &parents) != S_OK)
            throw SessionError("the world process of '" + module_ + "' could not say the joints' tree");
        // With depth 0, a wrist under an elbow, a shoulder and a spine gives three joints: the
        // shoulder is added, then stops the climb before the spine. A shoulder taken itself is a
        // chain of one. A negative parent ends the climb too.
        const int most = depth > 0 ? depth : 4;
        for (int up = parents[at]; up >= 0 && static_cast<int>(grip.joints.size()) < most;
             up = parents[static_cast<std::size_t>(up)]) {
            // A depth the user gave goes past the shoulder (a reach with the body, say).
            if (depth == 0 && endsAChain(joints_[static_cast<std::size_t>(grip.joints.back())].label)) break;
            grip.joints.push_back(up);
        }
        // Collected from the joint taken upwards, but kept root first: overlay relies on the joint
        // taken being last.
        std::reverse(grip.joints.begin(), grip.joints.end());
    }
    for (int j : grip.joints) {
        grip.chain.push_back(standing(joints_[static_cast<std::size_t>(j)]));
        // Starts at the standing values, so a first move that changes nothing sends nothing.
        grip.sent.push_back(grip.chain.back().value);
    }
    // Settled once at the grab, so one drag keeps to one way of reading the pointer.
    grip.edgeOn = !reach && touch::seenEdgeOn(grip.chain.front().frame, grip.facing);
    grip_ = std::move(grip);
    return true;
}

std::vector<int> FigureTouch::holdingInputs() const {
    std::vector<int> inputs;
    if (grip_)
        for (int j : grip_->joints) inputs.push_back(joints_[static_cast<std::size_t>(j)].input);
    return inputs;
}

touch::Vec3 FigureTouch::carried(touch::Vec3 point) const {
    // The point is given as it stood at the grab, since the chain's frames stay those of the grab;
    // a point already carried would be turned twice.
    return grip_ ? touch::endWith(grip_->chain, point, grip_->sent) : point;
}

FigureTouch::Overlay FigureTouch::overlay() {
    Overlay shown;
    if (!grip_) return shown;
    // The joint under the pointer is the chain's last; everything turns rigidly, so its
    // axis is carried as the difference of two carried points.
    const touch::JointFrame& frame = grip_->chain.back().frame;
    const touch::Vec3 centre = carried(frame.centre);
    const touch::Vec3 axisEnd = carried(frame.centre + touch::normalised(frame.axis) * 0.12);
    const ComRef<IWorldTouch> eye = touch();
    auto place = [&](touch::Vec3 p, double* xy) {
        const float point[3] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        return eye->ProjectPoint(point, &xy[0], &xy[1]) == S_OK;
    };
    // Stops at the first point that can't be projected; the places after it stay 0, so they mean
    // something only when shown is true.
    shown.shown = place(centre, shown.centre) && place(axisEnd, shown.axisEnd) && place(held(), shown.held);
    return shown;
}

int FigureTouch::move(double x, double y) {
    if (!grip_) return 0;
    Grip& grip = *grip_;
    const touch::Ray ray = rayAt(x, y);
    std::vector<int> values;
    if (!grip.reach) {
        const touch::ChainJoint& limb = grip.chain.front();
        values.push_back(limb.pinned   ? limb.value
                         : grip.edgeOn ? touch::dragValueEdgeOn(limb.frame, limb.scale, limb.value, grip.grabbed,
                                                                grip.facing, ray)
                                       : touch::dragValue(limb.frame, limb.scale, limb.value, grip.grabbed, ray));
    } else {
        const auto target = touch::meetPlane(ray, grip.grabbed, grip.facing);
        // A ray that misses the plane gives no target: the joints stay where the last move put
        // them.
        if (!target) return 0;
        // Solved from the grab each time: the same drag gives the same values.
        values = touch::reach(grip.chain, grip.grabbed, *target, reachOptions).values;
    }
    int sent = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        // With 500 and 590 last sent, new values 500 and 600 send only the second.
        if (values[k] == grip.sent[k]) continue;
        const int input = joints_[static_cast<std::size_t>(grip.joints[k])].input;
        session_.send(module_, input, values[k]);
        // Noted only after the delivery: if send throws, the old value stays here and the next
        // move tries again.
        grip.sent[k] = values[k];
        ++sent;
    }
    return sent;
}

void FigureTouch::pin(int input, bool on) {
    // The session comes first: if it refuses the input by throwing, pins_ and the grip stay as
    // they were.
    session_.pin(module_, input, on);
    if (on)
        pins_.insert(input);
    else
        pins_.erase(input);
    // The held chain has its own copy of the flag from the grab, and move goes by that one, so a
    // pin set during a drag must reach it too.
    if (grip_)
        for (std::size_t k = 0; k < grip_->joints.size(); ++k)
            if (joints_[static_cast<std::size_t>(grip_->joints[k])].input == input) grip_->chain[k].pinned = on;
}

std::vector<std::pair<double, double>> FigureTouch::pinPlaces() {
    std::vector<std::pair<double, double>> places;
    // Returns before asking for the viewer, which would throw for a module without one.
    if (pins_.empty()) return places;
    const ComRef<IWorldTouch> eye = touch();
    for (const Joint& joint : joints_) {
        // Goes through the bound joints, so a pinned input that is none of them gets no place; the
        // answer can be shorter than pins_.
        if (!pinned(joint.input)) continue;
        float centre[3], axis[3];
        double x = 0, y = 0;
        if (eye->JointPlace(joint.node.c_str(), joint.axis, centre, axis) == S_OK &&
            eye->ProjectPoint(centre, &x, &y) == S_OK)
            places.emplace_back(x, y);
    }
    return places;
}

