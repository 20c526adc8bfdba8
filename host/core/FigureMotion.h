// Motion onto a figure: the joints of a module's window (as it bound them) matched by
// name to the joints of a motion source (a BVH clip, a VMC stream), each matched joint
// taking the twist of its source's rotation about its own axis as the value that gives
// that angle, delivered through the session's one delivery point (HostSession::send),
// so takes, panels and feedback see it. What can't be matched is said once; values
// clamped to 0..65535 are counted and said once.
// Threads: the host thread.
#pragma once

#include "host/core/Host.h"
#include "host/motion/Bvh.h"
#include "host/motion/Names.h"
#include "host/motion/Twist.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

class FigureMotion {
public:
    // A Marionette whose window has bound joints; throws SessionError otherwise. map: the
    // pairs to match by instead of the name table (nullptr: the table). who: the command
    // and source, for what is said ("play walk.bvh").
    FigureMotion(HostSession& session, const std::string& module, const motion::NameMap* map,
                 std::ostream& err, std::string who);

    const std::string& module() const { return module_; }
    std::size_t joints() const { return joints_.size(); }
    const std::string& jointLabel(std::size_t j) const { return joints_[j].label; }
    const motion::JointRule& jointRule(std::size_t j) const { return joints_[j].rule; }

    // Matches a source's joints all at once (a clip's); says those that drive nothing.
    // Answers, per source, the figure joints it drives.
    const std::vector<std::vector<int>>& match(const std::vector<std::string>& sources);
    // The figure joints that a source joint named so drives, matched the first time the
    // name comes (a stream's); a name that drives nothing is said once.
    const std::vector<int>& jointsOf(const std::string& source);

    // Joint j turned to the twist of rotation about its axis. Throws SessionError when
    // the delivery fails.
    void turn(int j, const motion::Quat& rotation);
    // Joint j at the value nearest radians, clamped to 0..65535.
    void turnTo(int j, double radians);

    std::uint64_t valuesSent() const { return sent_; }
    std::uint64_t valuesClamped() const { return clamped_; }

private:
    // joints (of one source) hold one turning about j's axis already (never with a map).
    bool drivesAlready(const std::vector<int>& joints, int j) const;
    void figureAxes(const std::string& world);
    struct Joint {
        std::string node, label;
        motion::JointRule rule;
        float axis[3] = {1, 0, 0};  // rule.axis in the figure's frame (host/motion/Frames.h)
        HostSession::Input input;
        bool taken = false;  // a stream's source drives it
    };
    HostSession& session_;
    std::string module_;
    const motion::NameMap* map_;
    std::ostream& err_;
    std::string who_;
    std::vector<Joint> joints_;
    std::vector<motion::FigureJointName> names_;
    std::vector<std::vector<int>> matched_;
    std::unordered_map<std::string, std::vector<int>> byName_;
    std::size_t unmatchedSaid_ = 0;
    std::uint64_t sent_ = 0, clamped_ = 0;
};

// A clip onto figures: its joints with rotation channels matched to each figure's (said
// once), and a frame's rotations turned into each matched joint's value.
class ClipOnFigures {
public:
    // Throws SessionError when a figure can't be driven (before anything is sent).
    ClipOnFigures(HostSession& session, motion::BvhClip clip, const std::vector<std::string>& modules,
                  const motion::NameMap* map, std::ostream& err, const std::string& who);
    const motion::BvhClip& clip() const { return clip_; }
    // Frame k of the clip onto every figure. Throws SessionError when a delivery fails.
    void show(std::size_t k);
    std::uint64_t valuesClamped() const;

private:
    motion::BvhClip clip_;
    std::vector<std::size_t> rotating_;  // the clip's joints with rotation channels
    std::vector<FigureMotion> figures_;
    std::vector<std::vector<std::pair<std::size_t, int>>> drives_;  // per figure: clip joint, figure joint
    std::vector<motion::Quat> rotations_;
};

// The clip at path; throws SessionError "WHO: FILE:LINE: what is wrong".
motion::BvhClip readClip(const std::string& path, const std::string& who);

// Every Marionette of the session's network whose window has bound joints, in order.
std::vector<std::string> figuresWithJoints(HostSession& session);

// The session's `play FILE.bvh [NAME]`: the clip onto the figure named (or every figure
// with bound joints), frame k's values sent at k frame times after now: each frame is
// sent, then the clock advanced by the frame time, the last frame sent at the end.
// Throws SessionError (an unreadable clip says its file and line, and nothing is sent).
void playClip(HostSession& session, const std::string& path, const std::string& module, std::ostream& err);
