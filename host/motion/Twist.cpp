#include "host/motion/Twist.h"

#include "viewer/JointAngle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace motion {

Quat operator*(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat aboutAxis(double ax, double ay, double az, double radians) {
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    if (!(length > 0) || !std::isfinite(length)) return {};
    const double s = std::sin(radians / 2) / length;
    return {std::cos(radians / 2), ax * s, ay * s, az * s};
}

Quat normalised(const Quat& q) {
    const double length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(length > 0) || !std::isfinite(length)) return {};
    return {q.w / length, q.x / length, q.y / length, q.z / length};
}

double twist(const Quat& q, const float axis[3]) {
    const double ax = axis[0], ay = axis[1], az = axis[2];
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    if (!(length > 0)) return 0;
    // The twist is the projection of q's vector part on the axis, with q's scalar part:
    // its angle is 2 atan2(|projection|, w), signed by the projection's side.
    const double along = (q.x * ax + q.y * ay + q.z * az) / length;
    if (along == 0 && q.w == 0) return 0;
    double angle = 2 * std::atan2(along, q.w);
    if (angle > std::numbers::pi) angle -= 2 * std::numbers::pi;
    if (angle <= -std::numbers::pi) angle += 2 * std::numbers::pi;
    return angle;
}

float angleOf(const JointRule& joint, std::int32_t value) {
    return marionette::jointAngle(value, joint.offset, joint.divisor);
}

double degreesOf(const JointRule& joint, std::int32_t value) {
    return static_cast<double>(angleOf(joint, value)) * (180.0 / std::numbers::pi);
}

namespace {

// Fractional steps from the offset that radians take, as the rule divides them back.
double stepsOf(const JointRule& joint, double radians) {
    return static_cast<double>(joint.offset) + radians * static_cast<double>(joint.divisor);
}

}  // namespace

Valued valueOf(const JointRule& joint, double radians) {
    if (!std::isfinite(radians) || !(joint.divisor != 0) || !std::isfinite(joint.divisor))
        return {std::clamp(joint.offset, lowestValue, highestValue), false};
    // The representative of the angle modulo a full turn that lies in range, or the one
    // nearest the range when none does.
    const double turn = 2 * std::numbers::pi;
    double best = 0, bestDistance = INFINITY;
    const double base = std::remainder(radians, turn);
    for (int k = -2; k <= 2; ++k) {
        const double steps = stepsOf(joint, base + k * turn);
        const double distance = steps < lowestValue ? lowestValue - steps
                                : steps > highestValue ? steps - highestValue
                                                       : 0;
        // The angle as given wins a tie (k = 0 comes in the middle: compare ends first).
        if (distance < bestDistance || (distance == bestDistance && std::abs(k) < std::abs(best))) {
            bestDistance = distance;
            best = k;
        }
    }
    const double target = base + best * turn;
    const double steps = stepsOf(joint, target);
    if (steps < lowestValue) return {lowestValue, true};
    if (steps > highestValue) return {highestValue, true};
    // The nearest integer by the rule's own division: rounding is off by one at most.
    auto value = static_cast<std::int32_t>(std::llround(steps));
    const auto error = [&](std::int32_t v) {
        return std::abs(static_cast<double>(angleOf(joint, v)) - target);
    };
    for (std::int32_t v : {value - 1, value + 1})
        if (v >= lowestValue && v <= highestValue && error(v) < error(value)) value = v;
    return {value, false};
}

}  // namespace motion
