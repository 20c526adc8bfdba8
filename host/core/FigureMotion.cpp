/*
 * Drives a Marionette's joints from named rotations, such as those of a BVH clip. The FigureMotion
 * constructor gathers the joints bound in the viewer, each with its value rule, session input and
 * axis in the figure's frame. match then pairs a known list of source names with them, while
 * jointsOf pairs names one at a time as they turn up. turn reduces a rotation to the angle about
 * one joint's axis, and turnTo makes that an input value and sends it. ClipOnFigures does the
 * matching for several figures once and then sends whole frames, which playClip spaces out in
 * session time.
 */
#include "host/core/FigureMotion.h"

#include "host/core/Listen.h"
#include "host/core/Say.h"
#include "host/motion/Frames.h"
#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <numbers>
#include <ostream>

FigureMotion::FigureMotion(HostSession& session, const std::string& module, const motion::NameMap* map,
                           std::ostream& err, std::string who)
    : session_(session), module_(module), map_(map), err_(err), who_(std::move(who)) {
    JModuleObj& target = session.module(module);
    const MarionetteInspector* inspector = session.inspector();
    MarionetteState state{};
    if (!inspector || !inspector->state(&target, &state))
        throw SessionError(who_ + ": '" + module + "' is not a Marionette");
    for (int i = 0; i < state.jointCount; ++i) {
        MarionetteJoint joint{};
        MarionetteViewerJoint bound{};
        // Unbound joints are passed over, so an index into joints_ isn't the Marionette's joint
        // number: with 0 and 2 bound, joint 2 is joints_[1]. Its input is therefore taken with i,
        // and names_ grows in step with joints_ so that matching results index both.
        if (!inspector->joint(&target, i, &joint) || !inspector->viewerJoint(&target, i, &bound) || !bound.bound)
            continue;
        Joint& made = joints_.emplace_back();
        made.node = joint.defName ? joint.defName : "";
        made.label = joint.label ? joint.label : "";
        std::copy(bound.axis, bound.axis + 3, made.rule.axis);
        made.rule.divisor = bound.divisor;
        made.rule.offset = bound.offset;
        made.input = session.input(module, i);
        names_.push_back({made.node, made.label});
    }
    if (joints_.empty())
        throw SessionError(who_ + ": '" + module + "' has no bound joints (open it and pick a world first)");
    figureAxes(state.humanoidPath ? state.humanoidPath : "");
}

// Motion data turns each joint about its axis in the figure's frame, the frames above it
// at rest as the world is read; a world that can't be read leaves each axis its own.
void FigureMotion::figureAxes(const std::string& world) {
    // Done first so that the early return below leaves every joint with an axis. rule.axis keeps
    // the axis as the viewer bound it; joint.axis is the one that turn and drivesAlready use.
    for (Joint& joint : joints_) std::copy(joint.rule.axis, joint.rule.axis + 3, joint.axis);
    worldprocess::SceneJoints scene;
    std::string why;
    if (world.empty() || !worldviewer::readWorldJoints(world, &scene, &why)) {
        if (!world.empty()) say(err_, who_) << "the joints of '" << world << "' can't be read (" << why
                                           << "): each joint turns about its axis as its own frame has it" << std::endl;
        return;
    }
    std::vector<const worldprocess::SceneJoint*> found;
    std::vector<std::array<float, 3>> centres;
    for (const Joint& joint : joints_) {
        const auto at = std::find_if(scene.joints.begin(), scene.joints.end(), [&](const worldprocess::SceneJoint& s) {
            return !s.nameTaken && s.defName == joint.node;
        });
        // One entry per joint, null where the world has no such node, so that j indexes found and
        // joints_ alike below. centres takes only the joints found. The pointers lead into
        // scene.joints, which must not change while they are in use.
        found.push_back(at == scene.joints.end() ? nullptr : &*at);
        if (found.back()) centres.push_back({at->centre[0], at->centre[1], at->centre[2]});
    }
    const bool zUp = motion::standsAlongZ(centres);
    for (std::size_t j = 0; j < joints_.size(); ++j) {
        // Stands in for the frame of a joint that the world doesn't have, so its axis still goes
        // through the same step with the figure's up direction.
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const auto axis = motion::figureAxis(found[j] ? found[j]->frame : identity, joints_[j].rule.axis, zUp);
        std::copy(axis.begin(), axis.end(), joints_[j].axis);
    }
}

// Without a map, one source may match several joints of a part (the chest is vl1 and
// vt10, the neck vc7 and vc4): each takes the twist about its own axis, but of joints
// turning about one axis only the first in the figure's order, or the bend came twice.
bool FigureMotion::drivesAlready(const std::vector<int>& joints, int j) const {
    // A map may give one source several joints on purpose, even about the same axis.
    if (map_) return false;
    const float* a = joints_[static_cast<std::size_t>(j)].axis;
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int k : joints) {
        const float* b = joints_[static_cast<std::size_t>(k)].axis;
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        // Compares the cosine of the angle between the axes: above 0.999 is within about 2.6
        // degrees. abs makes opposite axes count as one, the lengths on the right spare the axes
        // from being of unit length, and an axis of length zero matches none.
        if (la > 0 && lb > 0 && std::abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) > 0.999 * la * lb) return true;
    }
    return false;
}

const std::vector<std::vector<int>>& FigureMotion::match(const std::vector<std::string>& sources) {
    const motion::Matching m = motion::matchNames(sources, names_, map_);
    // Indexed like sources: matched_[s] lists the joints that source s drives, empty when there
    // are none. The reference returned is to this member, so the next call replaces what it shows.
    matched_.assign(sources.size(), {});
    for (std::size_t j = 0; j < m.sourceOf.size(); ++j) {
        if (m.sourceOf[j] < 0) continue;
        // Joints are visited in ascending order, so of several about one axis the first in the
        // figure's order is the one kept.
        std::vector<int>& joints = matched_[static_cast<std::size_t>(m.sourceOf[j])];
        if (!drivesAlready(joints, static_cast<int>(j))) joints.push_back(static_cast<int>(j));
    }
    if (!m.unmatchedSources.empty()) {
        say(err_, who_) << "no joint of '" << module_ << "' for";
        for (const std::string& name : m.unmatchedSources) err_ << ' ' << printableAddress(name);
        err_ << std::endl;
    }
    for (const std::string& pair : m.unknownInMap)
        say(err_, who_) << "the map's pair '" << printableAddress(pair)
             << "' names a joint that is not there" << std::endl;
    return matched_;
}

const std::vector<int>& FigureMotion::jointsOf(const std::string& source) {
    // Names that matched nothing are found here too, with an empty list, so each is matched and
    // reported only once.
    if (const auto found = byName_.find(source); found != byName_.end()) return found->second;
    constexpr std::size_t mostNames = 1024;  // a stream can't grow the table without end
    // With the table full, a new name gets no joints and isn't stored; names already in it go on
    // working.
    if (byName_.size() >= mostNames) {
        static const std::vector<int> none;
        return none;
    }
    const motion::Matching m = motion::matchNames({source}, names_, map_);
    std::vector<int> joints;
    for (std::size_t j = 0; j < m.sourceOf.size(); ++j) {
        // A joint belongs to the first name that claimed it, so two names in a stream that fit the
        // same joint don't both send to it. match neither reads nor sets taken.
        if (m.sourceOf[j] == 0 && !joints_[j].taken && !drivesAlready(joints, static_cast<int>(j))) {
            joints_[j].taken = true;
            joints.push_back(static_cast<int>(j));
        }
    }
    // The counter moves only for names without joints; after 64 of them the rest go unreported.
    if (joints.empty() && unmatchedSaid_++ < 64)
        say(err_, who_) << "no joint of '" << module_ << "' for " << printableAddress(source)
             << std::endl;
    return byName_.emplace(source, std::move(joints)).first->second;
}

void FigureMotion::turn(int j, const motion::Quat& rotation) {
    turnTo(j, motion::twist(rotation, joints_[static_cast<std::size_t>(j)].axis));
}

void FigureMotion::turnTo(int j, double radians) {
    Joint& joint = joints_[static_cast<std::size_t>(j)];
    const motion::Valued v = motion::valueOf(joint.rule, radians);
    // The counter rises only when v.clamped is true, and the message comes with the first such
    // value alone. The clamped value is still sent below.
    if (v.clamped && clamped_++ == 0) {
        const double low = motion::degreesOf(joint.rule, motion::lowestValue);
        const double high = motion::degreesOf(joint.rule, motion::highestValue);
        say(err_, who_) << "'" << module_ << "' joint '" << joint.label << "' turns "
             << std::lround(low) << " to " << std::lround(high) << " degrees, not "
             << std::lround(radians * 180 / std::numbers::pi)
             << ": such angles are clamped to the nearest end (counted, said once)" << std::endl;
    }
    session_.send(joint.input, v.value);
    ++sent_;
}

std::vector<std::string> figuresWithJoints(HostSession& session) {
    std::vector<std::string> names;
    const MarionetteInspector* inspector = session.inspector();
    if (!inspector) return names;
    for (const std::string& name : session.network().moduleNames()) {
        JModuleObj* module = session.network().module(name);
        MarionetteViewerState viewer{};
        // The viewer state counts bound joints, so a figure with no world picked yet is left out.
        if (module && inspector->viewer(module, &viewer) && viewer.boundJointCount > 0) names.push_back(name);
    }
    return names;
}

motion::BvhClip readClip(const std::string& path, const std::string& who) {
    try {
        return motion::readBvhFile(path);
    } catch (const motion::BvhError& e) {
        throw SessionError(who + ": " + e.what());
    }
}

ClipOnFigures::ClipOnFigures(HostSession& session, motion::BvhClip clip, const std::vector<std::string>& modules,
                             const motion::NameMap* map, std::ostream& err, const std::string& who)
    : clip_(std::move(clip)) {
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < clip_.joints.size(); ++i) {
        const auto& channels = clip_.joints[i].channels;
        // Rests on the order of the Channel enum, with the rotations from Xrotation on. A joint
        // with position channels alone becomes no source and is never reported as unmatched.
        if (std::any_of(channels.begin(), channels.end(),
                        [](motion::Channel c) { return c >= motion::Channel::Xrotation; })) {
            sources.push_back(clip_.joints[i].name);
            rotating_.push_back(i);
        }
    }
    // With the room reserved, adding a figure never moves those already made.
    figures_.reserve(modules.size());
    for (const std::string& name : modules) {
        FigureMotion& figure = figures_.emplace_back(session, name, map, err, who);
        const auto& matched = figure.match(sources);
        auto& pairs = drives_.emplace_back();
        // s counts the sources, not the clip's joints, and rotating_ leads back: if clip joints 0,
        // 1 and 3 rotate, s = 2 stands for joint 3. Each pair holds the clip's joint first, then
        // the figure's.
        for (std::size_t s = 0; s < matched.size(); ++s)
            for (int j : matched[s]) pairs.emplace_back(rotating_[s], j);
    }
    // One slot for each clip joint, so the pairs' first number indexes it directly; slots of
    // joints that don't rotate are never read.
    rotations_.resize(clip_.joints.size());
}

void ClipOnFigures::show(std::size_t k) {
    // Each frame's rotations once, whatever the number of figures they go to.
    for (std::size_t joint : rotating_) rotations_[joint] = clip_.rotation(joint, k);
    for (std::size_t f = 0; f < figures_.size(); ++f)
        for (const auto& [joint, j] : drives_[f]) figures_[f].turn(j, rotations_[joint]);
}

std::uint64_t ClipOnFigures::valuesClamped() const {
    std::uint64_t clamped = 0;
    for (const FigureMotion& figure : figures_) clamped += figure.valuesClamped();
    return clamped;
}

void playClip(HostSession& session, const std::string& path, const std::string& module, std::ostream& err) {
    const std::string who = "play " + std::filesystem::path(path).filename().string();
    motion::BvhClip clip = readClip(path, "play");
    std::vector<std::string> modules;
    if (!module.empty()) {
        modules.push_back(module);
    } else {
        modules = figuresWithJoints(session);
        if (modules.empty()) throw SessionError("play: no figure has bound joints (open one and pick a world first)");
    }
    // Every figure is matched before a value is sent: a figure that can't be driven
    // refuses the whole line.
    ClipOnFigures figures(session, std::move(clip), modules, nullptr, err, who);
    for (std::size_t k = 0; k < figures.clip().frames; ++k) {
        // Time passes between frames only: the first is sent at once and none follows the last, so
        // 3 frames at 0.04 s advance the session by 0.08 s.
        if (k > 0) session.advance(figures.clip().frameTime);
        figures.show(k);
    }
    if (const std::uint64_t clamped = figures.valuesClamped(); clamped > 0)
        say(err, who) << clamped << " value" << (clamped == 1 ? "" : "s") << " clamped to 0..65535" << std::endl;
}
