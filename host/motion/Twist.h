// The one rule between 3-D rotations and joint values, for motion out (BVH) and in (BVH,
// VMC): a joint turns about one axis, its angle given by its value (the module's rule,
// viewer/JointAngle.h); a rotation coming in is reduced to its twist about that axis
// (swing-twist decomposition) and turned into the value nearest that angle.
// Threads: any; everything here is a pure function.
#pragma once

#include <cstdint>

namespace motion {

// A unit quaternion w + xi + yj + zk; v' = q v q* turns v.
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};
Quat operator*(const Quat& a, const Quat& b);  // b first, then a
// A turn of radians about axis (of any length; a zero axis gives no turn).
Quat aboutAxis(double ax, double ay, double az, double radians);
// The quaternion scaled to unit length; the identity when it is zero or not finite.
Quat normalised(const Quat& q);

// Radians of q's twist about the axis, in (-pi, pi]: the angle of the rotation about the
// axis that, followed by a swing about an axis perpendicular to it, gives q. 0 for a zero
// axis, and for a half turn about a perpendicular axis (there the twist is undefined).
double twist(const Quat& q, const float axis[3]);

// How a figure's joint turns: what its window bound (axis, offset, divisor).
struct JointRule {
    float axis[3] = {1, 0, 0};
    float divisor = 20871.337890625f;
    std::int32_t offset = 32768;
};

constexpr std::int32_t lowestValue = 0;
constexpr std::int32_t highestValue = 65535;

// Radians that value gives on the joint: exactly what the window sends.
float angleOf(const JointRule& joint, std::int32_t value);
// Degrees of the same, as motion files hold them.
double degreesOf(const JointRule& joint, std::int32_t value);

struct Valued {
    std::int32_t value;
    bool clamped;  // the angle lies outside what 0..65535 give: the nearest end instead
};
// The value whose angle is nearest radians, taken modulo a full turn to the
// representative inside the joint's range when there is one (so a half turn is +pi or
// -pi as the range has it), else the nearest end of the range. angleOf(valueOf(a)) is a
// whenever a = angleOf(v) for some v in 0..65535. An angle that is not finite gives the offset's value.
Valued valueOf(const JointRule& joint, double radians);

}  // namespace motion
