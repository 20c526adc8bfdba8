#include "host/touch/Kinematics.h"

#include "viewer/JointAngle.h"

#include <algorithm>
#include <cmath>

namespace touch {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 normalised(Vec3 a) {
    const double n = length(a);
    return n > 0 ? a * (1.0 / n) : a;
}

Vec3 rotateAbout(Vec3 p, Vec3 centre, Vec3 axis, double angle) {
    const Vec3 k = normalised(axis);
    const Vec3 v = p - centre;
    const double c = std::cos(angle), s = std::sin(angle);
    // Rodrigues: v cos + (k x v) sin + k (k . v)(1 - cos).
    return centre + v * c + cross(k, v) * s + k * (dot(k, v) * (1 - c));
}

double JointScale::angle(int value) const {
    // The window's own rule, so what is solved here is the angle the scene turns to.
    return marionette::jointAngle(value, offset, divisor);
}

int JointScale::value(double radians) const {
    if (!std::isfinite(radians)) return std::clamp(offset, 0, 65535);
    const double steps = std::round(radians * static_cast<double>(divisor));
    return static_cast<int>(std::clamp(static_cast<double>(offset) + steps, 0.0, 65535.0));
}

std::optional<Vec3> meetPlane(const Ray& ray, Vec3 point, Vec3 normal) {
    const Vec3 n = normalised(normal);
    const double along = dot(ray.direction, n);
    if (std::abs(along) < 1e-12 * std::max(1.0, length(ray.direction))) return std::nullopt;
    const double t = dot(point - ray.origin, n) / along;
    if (t < 0) return std::nullopt;
    return ray.origin + ray.direction * t;
}

double angleBetween(Vec3 centre, Vec3 axis, Vec3 from, Vec3 to) {
    const Vec3 k = normalised(axis);
    Vec3 a = from - centre, b = to - centre;
    a = a - k * dot(a, k);
    b = b - k * dot(b, k);
    if (length(a) < 1e-12 || length(b) < 1e-12) return 0;
    return std::atan2(dot(cross(a, b), k), dot(a, b));
}

int dragValue(const JointFrame& joint, const JointScale& scale, int valueAtGrab, Vec3 grabbed,
              const Ray& pointer) {
    const auto onPlane = meetPlane(pointer, grabbed, joint.axis);
    if (!onPlane) return valueAtGrab;
    const double turn = angleBetween(joint.centre, joint.axis, grabbed, *onPlane);
    return scale.value(scale.angle(valueAtGrab) + turn);
}

bool seenEdgeOn(const JointFrame& joint, Vec3 facing) {
    return std::abs(dot(normalised(joint.axis), normalised(facing))) < 0.25;
}

int dragValueEdgeOn(const JointFrame& joint, const JointScale& scale, int valueAtGrab, Vec3 grabbed,
                    Vec3 facing, const Ray& pointer) {
    const Vec3 eye = normalised(facing);
    const auto onScreen = meetPlane(pointer, grabbed, eye);
    if (!onScreen) return valueAtGrab;
    const Vec3 k = normalised(joint.axis);
    Vec3 arm = grabbed - joint.centre;
    arm = arm - k * dot(arm, k);
    const double radius = length(arm);
    if (radius < 1e-9) return valueAtGrab;  // on the axis: turning doesn't move it
    // Edge-on, the screen's one way across the axis is the only way the point can show
    // moving; how much of its way for a turn lies along it (none: it comes at the eye).
    const Vec3 across = normalised(cross(eye, k));
    const double shown = dot(normalised(cross(k, arm)), across);
    const Vec3 way = shown < 0 ? across * -1.0 : across;
    const double turn = dot(*onScreen - grabbed, way) / (radius * std::max(std::abs(shown), 0.5));
    return scale.value(scale.angle(valueAtGrab) + turn);
}

namespace {

// Each joint's line as the joints above it have turned it, and the end, for the given
// values (the chain's frames are those of its start values).
struct Pose {
    std::vector<JointFrame> frames;
    Vec3 end;
};

Pose poseWith(std::span<const ChainJoint> chain, Vec3 end, std::span<const int> values) {
    Pose pose;
    pose.frames.reserve(chain.size());
    // Turns are applied from the root down to each joint's own line: a line is carried by
    // every joint above it.
    std::vector<double> turns(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i)
        turns[i] = chain[i].scale.angle(values[i]) - chain[i].scale.angle(chain[i].value);
    auto carry = [&](Vec3 p, std::size_t below, bool direction) {
        // Turn p by joints below-1 .. 0, deepest first, about their start lines.
        for (std::size_t j = below; j-- > 0;) {
            if (turns[j] == 0) continue;
            const JointFrame& f = chain[j].frame;
            p = direction ? rotateAbout(p, {}, f.axis, turns[j])
                          : rotateAbout(p, f.centre, f.axis, turns[j]);
        }
        return p;
    };
    for (std::size_t i = 0; i < chain.size(); ++i)
        pose.frames.push_back({carry(chain[i].frame.centre, i, false),
                               carry(chain[i].frame.axis, i, true)});
    pose.end = carry(end, chain.size(), false);
    return pose;
}

// x = M^-1 b for a symmetric 3 x 3 matrix; false when it is singular.
bool solve3(const double m[3][3], const double b[3], double x[3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::abs(det) < 1e-300) return false;
    for (int c = 0; c < 3; ++c) {
        double t[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) t[r][k] = k == c ? b[r] : m[r][k];
        x[c] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) / det;
    }
    return true;
}

}  // namespace

Vec3 endWith(std::span<const ChainJoint> chain, Vec3 end, std::span<const int> values) {
    return poseWith(chain, end, values).end;
}

ReachResult reach(std::span<const ChainJoint> chain, Vec3 end, Vec3 target,
                  const ReachOptions& options) {
    ReachResult result;
    for (const ChainJoint& joint : chain) result.values.push_back(joint.value);
    Pose pose = poseWith(chain, end, result.values);
    const std::size_t n = chain.size();
    const double lambda2 = options.damping * options.damping;
    // A step turns no joint by more than this: far targets are approached, not leapt at.
    constexpr double maxTurn = 0.35;

    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        const Vec3 error = target - pose.end;
        if (length(error) <= options.tolerance) break;
        result.iterations = iteration + 1;

        // Columns: how the end moves per radian of each joint, zero for joints that may not
        // move (pinned, or at a limit the solve pushes against).
        std::vector<Vec3> columns(n);
        std::vector<bool> active(n);
        for (std::size_t i = 0; i < n; ++i) {
            active[i] = !chain[i].pinned;
            if (active[i])
                columns[i] = cross(normalised(pose.frames[i].axis), pose.end - pose.frames[i].centre);
        }
        std::vector<double> turn(n, 0.0);
        for (std::size_t pass = 0; pass <= n; ++pass) {
            double jjt[3][3] = {};
            for (std::size_t i = 0; i < n; ++i) {
                if (!active[i]) continue;
                const double c[3] = {columns[i].x, columns[i].y, columns[i].z};
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k) jjt[r][k] += c[r] * c[k];
            }
            for (int r = 0; r < 3; ++r) jjt[r][r] += lambda2;
            const double e[3] = {error.x, error.y, error.z};
            double y[3];
            if (!solve3(jjt, e, y)) break;
            const Vec3 w{y[0], y[1], y[2]};
            bool blocked = false;
            for (std::size_t i = 0; i < n; ++i) {
                turn[i] = active[i] ? dot(columns[i], w) : 0.0;
                if (!active[i]) continue;
                const double now = chain[i].scale.angle(result.values[i]);
                const double lo = chain[i].scale.lowest(), hi = chain[i].scale.highest();
                // A joint at its limit that the step pushes further out leaves this step.
                if ((now <= lo && turn[i] < 0) || (now >= hi && turn[i] > 0)) {
                    active[i] = false;
                    blocked = true;
                }
            }
            if (!blocked) break;
        }
        double largest = 0;
        for (double t : turn) largest = std::max(largest, std::abs(t));
        const double shrink = largest > maxTurn ? maxTurn / largest : 1.0;

        std::vector<int> next = result.values;
        for (std::size_t i = 0; i < n; ++i) {
            if (chain[i].pinned || turn[i] == 0) continue;
            const JointScale& s = chain[i].scale;
            next[i] = s.value(s.angle(result.values[i]) + turn[i] * shrink);
        }
        Pose tried = poseWith(chain, end, next);
        // A step that rounding or the limits make worse is halved, then given up.
        for (int halve = 0; halve < 4 && length(target - tried.end) > length(error); ++halve) {
            for (std::size_t i = 0; i < n; ++i) next[i] = (next[i] + result.values[i]) / 2;
            tried = poseWith(chain, end, next);
        }
        if (next == result.values || length(target - tried.end) > length(error)) break;
        result.values = std::move(next);
        pose = std::move(tried);
    }
    result.end = pose.end;
    result.distance = length(target - pose.end);
    return result;
}

}  // namespace touch
