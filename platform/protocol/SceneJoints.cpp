/*
 * Turns a list of joints into one flat payload and back. The two directions mirror each other
 * field by field with no tags in between, so a change of order or width in one must be made in the
 * other. Encoding writes whatever it is given; the limits are applied in decoding, which fills a
 * list of its own and replaces the caller's only once the whole payload has passed.
 */
#include "platform/protocol/SceneJoints.h"

#include "platform/protocol/Protocol.h"

#include <cmath>

namespace worldprocess {

namespace {

void putFloats(Writer& out, const std::vector<float>& values) {
    out.put(static_cast<std::uint32_t>(values.size()));
    for (float value : values) out.put(value);
}

bool getFloats(Reader& in, std::vector<float>* values) {
    std::uint32_t count = 0;
    // Checked before the resize, so a false count can't ask for a huge allocation.
    if (!in.get(&count) || count > maxLimitValues) return false;
    values->resize(count);
    for (float& value : *values)
        if (!in.get(&value) || !std::isfinite(value)) return false;
    return true;
}

// Also refuses NaN, which would slip through a later range test because every comparison with it
// is false.
bool getFinite(Reader& in, float* value) { return in.get(value) && std::isfinite(*value); }

}  // namespace

std::string encodeSceneJoints(const SceneJoints& joints) {
    std::string payload;
    Writer out(&payload);
    out.put(static_cast<std::uint32_t>(joints.joints.size()));
    for (const SceneJoint& joint : joints.joints) {
        out.text(joint.defName).text(joint.name).text(joint.nodeType).text(joint.jointType);
        // Signed, so that -1 for no parent survives the trip.
        out.put(static_cast<std::int32_t>(joint.parent));
        for (float value : joint.centre) out.put(value);
        out.put(static_cast<std::uint32_t>(joint.hasJointAxis));
        // Written even when hasJointAxis is false, so the layout doesn't depend on the flag.
        for (float value : joint.jointAxis) out.put(value);
        for (float value : joint.frame) out.put(value);
        putFloats(out, joint.llimit);
        putFloats(out, joint.ulimit);
        out.put(static_cast<std::uint32_t>(joint.hasRotation))
            .put(static_cast<std::uint32_t>(joint.nameTaken))
            .put(static_cast<std::int32_t>(joint.inlineDepth));
    }
    out.put(static_cast<std::uint32_t>(joints.humanoid));
    out.put(static_cast<std::uint32_t>(joints.humanoidOrder.size()));
    for (int index : joints.humanoidOrder) out.put(static_cast<std::int32_t>(index));
    out.put(static_cast<std::int32_t>(joints.humanoidEntriesUnknown));
    return payload;
}

bool decodeSceneJoints(const std::string& payload, SceneJoints* joints) {
    SceneJoints read;
    Reader in(payload.data(), payload.size());
    std::uint32_t count = 0;
    if (!in.get(&count) || count > maxSceneJoints) return false;
    read.joints.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SceneJoint& joint = read.joints[i];
        std::int32_t parent = 0, depth = 0;
        std::uint32_t axis = 0, rotation = 0, taken = 0;
        if (!(in.text(&joint.defName, maxJointText) && in.text(&joint.name, maxJointText) &&
              in.text(&joint.nodeType, maxJointText) && in.text(&joint.jointType, maxJointText) &&
              in.get(&parent)))
            return false;
        // A parent comes before its children in a depth-first list.
        if (parent < -1 || parent >= static_cast<std::int32_t>(i)) return false;
        // Joint 0 can only have -1 here and joint 3 only -1 to 2, so following parents from any
        // joint must end and can't go round in a circle.
        joint.parent = parent;
        for (float& value : joint.centre)
            if (!getFinite(in, &value)) return false;
        if (!in.get(&axis) || axis > 1) return false;
        joint.hasJointAxis = axis == 1;
        for (float& value : joint.jointAxis)
            if (!getFinite(in, &value)) return false;
        // These are parts of directions of length 1, so none may lie outside -1 to 1.
        for (float& value : joint.frame)
            if (!getFinite(in, &value) || std::fabs(value) > 1) return false;
        if (!getFloats(in, &joint.llimit) || !getFloats(in, &joint.ulimit)) return false;
        if (!(in.get(&rotation) && in.get(&taken) && in.get(&depth)) || rotation > 1 || taken > 1 ||
            depth < 0)
            return false;
        joint.hasRotation = rotation == 1;
        joint.nameTaken = taken == 1;
        joint.inlineDepth = depth;
    }
    std::uint32_t humanoid = 0, listed = 0;
    // The order may list no more entries than there are joints, which also bounds the resize
    // below. With no joints it has to be empty.
    if (!in.get(&humanoid) || humanoid > 1 || !in.get(&listed) || listed > count) return false;
    read.humanoid = humanoid == 1;
    read.humanoidOrder.resize(listed);
    for (int& index : read.humanoidOrder) {
        std::int32_t value = 0;
        // Each entry can then be used as an index into joints without another check: with 3
        // joints, 0 to 2 pass.
        if (!in.get(&value) || value < 0 || value >= static_cast<std::int32_t>(count)) return false;
        index = value;
    }
    std::int32_t unknown = 0;
    // Bytes left over mean the payload is not what the encoder writes, so they fail it as surely
    // as missing ones.
    if (!in.get(&unknown) || unknown < 0 || !in.ok() || in.left() != 0) return false;
    read.humanoidEntriesUnknown = unknown;
    *joints = std::move(read);
    return true;
}

}  // namespace worldprocess
