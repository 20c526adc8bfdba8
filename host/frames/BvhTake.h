// `run SCRIPT --bvh FILE.bvh [--fps N]`: the figures' motion of a session written as BVH,
// frame k at k/N of scene time, sampled exactly where the offline frames are taken (so
// a frame of the video and of the BVH show the same pose). The hierarchy is the figure's
// joint tree in its world (each joint, its parent, its OFFSET from the parent's centre;
// the root's from the origin, with the root's position channels); a joint the window
// bound has one rotation channel, about its axis in the figure's frame, in degrees (the
// angle the window sends), an unbound joint none. Centimetres, the world's unit taken
// from the figure's size; Y up, the figure facing +Z as in the world; a world whose
// figure stands along +Z is turned to Y up (host/motion/Frames.h holds these rules).
// Joints never sent a value hold angle 0, the pose the world is drawn in. With several
// figures, one file each, NAME
// before the extension ("take-robot.bvh").
// Threads: the host thread.
#pragma once

#include "host/core/Host.h"
#include "host/motion/Bvh.h"
#include "host/motion/Twist.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// A joint of a figure's tree in its world.
struct SkeletonJoint {
    std::string defName;
    int parent = -1;  // index among the tree's joints; -1: a root
    float centre[3] = {0, 0, 0};  // world coordinates, as the world is read
    float frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // the frame it turns in (SceneJoint::frame)
};
// Reads the tree of the figure in world; false with why.
using SkeletonReader = std::function<bool(const std::string& world, std::vector<SkeletonJoint>*, std::string* why)>;
// The world's tree as `describe` finds it.
bool describedSkeleton(const std::string& world, std::vector<SkeletonJoint>* joints, std::string* why);

class BvhTake {
public:
    BvhTake(HostSession& session, std::string file, double fps, SkeletonReader skeleton, std::ostream& err);
    // The angles of every bound joint of every figure now, as frame `frame`.
    void frame(std::int64_t frame);
    // Builds the files and writes them whole; throws SessionError naming what failed.
    void finish();
    // The clip of one figure: its hierarchy and every frame (for tests and benchmarks).
    motion::BvhClip clip(const std::string& module, const std::vector<SkeletonJoint>& tree) const;
    std::vector<std::string> figures() const;
    std::int64_t frames() const { return frames_; }

private:
    struct Figure {
        std::string world;
        std::vector<int> inputs;                 // its bound joints' inputs
        std::vector<std::string> nodes;          // their DEF names
        std::vector<motion::JointRule> rules;
        std::vector<double> degrees;             // frames x bound joints, from frame 0
    };
    HostSession& session_;
    std::string file_;
    double fps_;
    SkeletonReader skeleton_;
    std::ostream& err_;
    std::map<std::string, Figure> figures_;
    std::unordered_map<std::string, std::vector<std::int64_t>> values_;  // per module, per input
    std::int64_t frames_ = 0;
    ValueListening listening_;
};
