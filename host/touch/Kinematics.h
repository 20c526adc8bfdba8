// Taking a figure by the hand: the geometry of one-axis joints, in world coordinates.
//
// Every joint turns about one axis through its centre, and its angle comes from its value
// by the joint's offset and divisor. Turning joint i by d radians turns everything below it
// about the line through its current centre along its current axis (both in world
// coordinates, as the world process reports them for the pose shown), so a chain's pose
// after a change of values is a product of rotations about those lines. Solving in value
// space keeps every answer a set of ordinary input values inside 0..65535.
//
// Nothing here knows the scene, the toolkit or the clock: the same inputs give the same
// values on every run and every machine (doubles, fixed iteration counts, no randomness).
// Threads: pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace touch {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b);
Vec3 operator-(Vec3 a, Vec3 b);
Vec3 operator*(Vec3 a, double s);
double dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
double length(Vec3 a);
// a scaled to length 1; a itself when it has no direction.
Vec3 normalised(Vec3 a);

// p turned by angle radians about the line through centre along axis (right-handed).
Vec3 rotateAbout(Vec3 p, Vec3 centre, Vec3 axis, double angle);

// How a joint's value becomes its angle: (value - offset) / divisor radians, as the
// viewer window binds it.
struct JointScale {
    int offset = 32768;
    float divisor = 20871.337890625f;
    double angle(int value) const;
    // The value whose angle is nearest to radians, within 0..65535.
    int value(double radians) const;
    // The angles the whole value range reaches, lowest first.
    double lowest() const { return angle(0); }
    double highest() const { return angle(65535); }
};

// A joint as the picture shows it now: its centre and axis in world coordinates.
struct JointFrame {
    Vec3 centre;
    Vec3 axis;  // need not have length 1
};

// A line from the eye through a pixel, in world coordinates.
struct Ray {
    Vec3 origin;
    Vec3 direction;
};

// Where a ray meets the plane through point with the given normal; none when the ray runs
// along the plane or the plane is behind the eye.
std::optional<Vec3> meetPlane(const Ray& ray, Vec3 point, Vec3 normal);

// The signed angle about axis that turns from's direction to to's, both seen from centre
// and projected on the plane of turn; 0 when either lies on the axis.
double angleBetween(Vec3 centre, Vec3 axis, Vec3 from, Vec3 to);

// A drag of a limb: the point grabbed (world, on the geometry the joint moves) follows the
// pointer's ray, projected on the joint's plane of turn. Answers the joint's new value
// from the value it had when the grab began, within the value range; the value at the
// grab when the ray misses the plane.
int dragValue(const JointFrame& joint, const JointScale& scale, int valueAtGrab, Vec3 grabbed,
              const Ray& pointer);

// Whether a joint is seen edge-on from the eye looking along facing: its plane of turn
// holds the line of sight nearly (within about 15 degrees), so the pointer's ray meets
// that plane far off or not at all and dragValue can't follow it.
bool seenEdgeOn(const JointFrame& joint, Vec3 facing);

// A drag of a joint seen edge-on: the pointer's travel across the screen (on the plane
// through grabbed facing the eye), across the axis as the screen shows it, is the grabbed
// point's arc about the joint. A point whose way comes at the eye (a forearm hanging down,
// seen from the front) turns as if it went across at half its pace, the same one
// of the two ways for the whole drag: a drag always does something, and never wildly.
int dragValueEdgeOn(const JointFrame& joint, const JointScale& scale, int valueAtGrab, Vec3 grabbed,
                    Vec3 facing, const Ray& pointer);

// A reach: a chain of one-axis joints, root first, whose last joint carries the end
// (a hand's centre, a foot's) that should come to target.
struct ChainJoint {
    JointFrame frame;  // as shown at the start of the reach
    JointScale scale;
    int value = 32768;  // the value shown at the start
    bool pinned = false;  // a pinned joint keeps its value
};

struct ReachOptions {
    int iterations = 12;     // a few a frame: the figure follows at the frame rate
    double damping = 0.05;   // in the units of the world; keeps the solve calm near reach's edge
    double tolerance = 1e-6; // stop once the end is this close (world units)
};

struct ReachResult {
    std::vector<int> values;  // one per chain joint, each within 0..65535
    Vec3 end;                 // where the end is with those values
    double distance = 0;      // from the end to the target
    int iterations = 0;       // how many were run
};

// Where the end stands when the chain's values change from each joint's start value to
// values[i] (turns applied from the end up, each about its joint's line as turned by the
// joints above it).
Vec3 endWith(std::span<const ChainJoint> chain, Vec3 end, std::span<const int> values);

// Damped least squares over the chain's angles, clamped to each joint's value range and
// rounded to values after each step so what is solved is what will be shown.
ReachResult reach(std::span<const ChainJoint> chain, Vec3 end, Vec3 target,
                  const ReachOptions& options = {});

}  // namespace touch
