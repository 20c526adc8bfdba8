// A joint's axis in the figure's frame, the frame motion data is in: BVH joints at rest all
// face the figure's way, so a joint whose frame is turned from its parent's (a robot's,
// each axis its frame's z) turns about its own axis carried into the figure's frame by the
// turns of the frames above it, not about that axis read in the figure's frame. The same
// axis chooses the BVH channel written and takes the twist read, so the two agree.
// Threads: any; pure functions.
#pragma once

#include "host/motion/Bvh.h"

#include <array>
#include <vector>

namespace motion {

// A figure standing along +Z (its joints' centres spread more than twice as far along z
// as along y) is turned up for motion data: (x, y, z) -> (x, z, -y).
bool standsAlongZ(const std::vector<std::array<float, 3>>& centres);

// Centimetres (BVH's unit) a world unit holds, from how far the figure's joints spread
// (the largest extent of their centres along x, y or z): a world's unit is the metre, but
// a figure written in centimetres or millimetres without a scale would come out 100 or
// 1000 times too tall. Up to 10 units: metres (100); up to 1000: centimetres (1);
// beyond: millimetres (0.1). No figure made for this is 10 m across or 10 cm tall.
double centimetresPerUnit(const std::vector<std::array<float, 3>>& centres);
constexpr double metresUpTo = 10, centimetresUpTo = 1000;

// The joint's axis (in the frame its rotation turns in) in the figure's frame: carried by
// frame (the world directions of that frame's x, y, z: platform/protocol/SceneJoints.h),
// length 1, turned up when zUp. A zero axis stays zero.
std::array<float, 3> figureAxis(const float frame[9], const float axis[3], bool zUp);

// The BVH rotation channel nearest an axis of the figure's frame: about its largest part,
// sign -1 when that part is negative (the channel's angle is then the joint's negated).
struct NearestChannel {
    Channel channel = Channel::Xrotation;
    double sign = 1;
    bool turns = false;  // false for a zero axis: no channel
};
NearestChannel nearestChannel(const std::array<float, 3>& axis);

}  // namespace motion
