// What `describe` makes of a world: its figure's joints as a humanoid description gives
// them (label, DEF name, axis, swing), in the world's order, with what was skipped and
// why, and each joint's place in the figure (parent, centre, axis, limits) for whoever
// moves the figure from other data (motion capture, BVH).
//
// The rules, in one place each (docs/describe.md says them for users):
// - order: the Humanoid's `joints` list where the world has one (joints of the tree it
//   doesn't list follow, depth first), else depth first in file order;
// - label: labelOf();
// - axis: a `jointAxis` field's largest component, else the H-Anim table (hanimJoint()),
//   else x; swing: the `llimit`/`ulimit` fields (swingForLimits()), else the table, else
//   "+-";
// - skipped: no DEF name, a DEF name another node took first or that a description line
//   can't hold, nothing to turn (no SFRotation `rotation`), jointType "free", "fixed" or
//   "slide", an H-Anim segment or site; past the module's 100 joints.
// Threads: the host thread (describeWorld starts a world process and waits for it); the
// rest are pure functions.
#pragma once

#include "platform/protocol/SceneJoints.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace describe {

// The module's tables hold 100 inputs.
constexpr std::size_t mostJoints = 100;

struct Joint {
    std::string defName;  // the node's DEF name: what the description's <defname> holds
    std::string name;     // the description's <name>: the input's label after the world's base name
    char axis = 'x';      // the description's <axis>: 'x', 'y' or 'z'
    std::string swing;    // the description's <swing>: "+-", "+", "-", "*" or "."
    // Where each came from: "jointAxis", "H-Anim table" or "default"; "limits", "H-Anim
    // table" or "default".
    std::string axisFrom, swingFrom;

    // Its place in the figure, for motion data. Indices are into Figure::joints.
    int parent = -1;              // the nearest described joint above it; -1: a root
    float centre[3] = {0, 0, 0};  // its centre in world coordinates, in the pose the world is read in
    // The direction it turns about, in its own frame, as the module turns it: the unit
    // vector along `axis` (a positive angle turns right-handed about it).
    float axisVector[3] = {1, 0, 0};
    // The world directions of the x, y, z of the frame it turns in (SceneJoint::frame).
    float frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The angles (radians about axisVector) it may take: the world's limits where it gives
    // them (worldLimits true), else the range that its swing gives the inputs 0..65535.
    float lower = -1.57f, upper = 1.57f;
    bool worldLimits = false;
    std::string hanimName;  // the H-Anim joint name it answers to ("l_shoulder"), or empty
};

struct Skipped {
    std::string joint;  // its DEF name, or its name field, or "a Joint without a name"
    std::string why;
};

struct Figure {
    std::vector<Joint> joints;  // the description's entries, in order (at most mostJoints)
    std::vector<Skipped> skipped;
    std::vector<std::string> warnings;
    std::string order;  // "the Humanoid's joints list" or "depth first"
};

// What describe makes of the joints a world process found.
Figure describeJoints(const worldprocess::SceneJoints& scene);

// Reads the world in a world process (as a pick does) and describes it. False, with why
// in error, when the world can't be read.
bool describeWorld(const std::string& worldPath, Figure* figure, std::string* error);

// What was found, as `describe` reports it: the joints described (one line each: DEF name,
// label, axis and swing and where they came from), then those skipped and why, then the
// warnings. written: where the description went ("-": standard output; empty: nowhere).
void writeReport(const Figure& figure, const std::string& world, const std::string& written,
                 std::ostream& out);

// The description file's text, exactly as the loader reads it.
std::string descriptionText(const Figure& figure);

// The label rule: a readable name from a joint's `name` field or DEF name.
// "l_shoulder" -> "left shoulder", "LARM_SHOULDER_P" -> "left arm shoulder pitch",
// "hanim_HumanoidRoot" -> "humanoid root". Empty when nothing readable is left.
std::string labelOf(std::string_view source);

// The H-Anim table: how a standard joint turns in H-Anim's frame (+Y up, the figure
// facing +Z, +X to its left), in its default pose.
struct HanimJoint {
    const char* name;   // without "l_" / "r_": "shoulder", "HumanoidRoot"
    char axis;
    const char* swing;
    const char* motion;  // what the axis does: "bends the knee"
};
// The entry for a joint name ("l_knee", "hanim_l_knee", "skullbase"), or nullptr.
const HanimJoint* hanimJoint(std::string_view name);
const std::vector<HanimJoint>& hanimTable();
// Whether name is an H-Anim segment or site, which share the "hanim_" prefix but don't turn.
bool isHanimSegmentOrSite(std::string_view name);

// The swing for limits lower..upper (radians, about the axis as the module turns it):
// one-sided "-" (0 up to upper) or "+" (lower up to 0), two-sided "." (up to about 1.1),
// "+-" (up to about 2.2) or "*"; empty when they allow no turn.
std::string swingForLimits(float lower, float upper);
// The angles a swing gives the inputs 0..65535.
void swingRange(const std::string& swing, float* lower, float* upper);

}  // namespace describe
