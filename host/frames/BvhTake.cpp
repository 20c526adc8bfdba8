/*
 * Records the joint angles of each figure in a session frame by frame and writes them at the end
 * as BVH motion files, one per figure. A listener keeps the last value sent to each module input;
 * frame() turns those values into degrees and appends them as one row to the figure's table.
 * finish() then reads each figure's joint tree, has clip() lay the table out over that tree, and
 * writes the result. Frames are to be taken in rising order, and finish() comes after the last
 * one.
 */
#include "host/frames/BvhTake.h"

#include "host/core/Say.h"
#include "host/frames/FrameTaker.h"
#include "host/motion/Frames.h"
#include "platform/files/WholeFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

namespace {

// Lies outside the range of int, so no value sent can be mistaken for it; a sent 0 still goes
// through the joint's rule, while an input never sent to gives 0 degrees.
constexpr std::int64_t none = INT64_MIN;  // an input never sent a value

// Both clip() and finish() judge the world's unit from these same centres, so the warning and the
// written file agree on the scale.
std::vector<std::array<float, 3>> centresOf(const std::vector<SkeletonJoint>& tree) {
    std::vector<std::array<float, 3>> centres;
    for (const SkeletonJoint& joint : tree) centres.push_back({joint.centre[0], joint.centre[1], joint.centre[2]});
    return centres;
}

}  // namespace

// The listener captures this, so the object must stay at its address for as long as listening_
// lives.
BvhTake::BvhTake(HostSession& session, std::string file, double fps, SkeletonReader skeleton, std::ostream& err)
    : session_(session), file_(std::move(file)), fps_(fps), skeleton_(std::move(skeleton)), err_(err),
      listening_(session, [this](const std::string& module, int input, int value) {
          // The number becomes a vector index and sets its size, so negative numbers are dropped
          // and a module's list never grows past 4096 entries.
          if (input < 0 || input >= 4096) return;
          auto& values = values_[module];
          if (values.size() <= static_cast<std::size_t>(input)) values.resize(static_cast<std::size_t>(input) + 1, none);
          values[static_cast<std::size_t>(input)] = value;
      }) {}

void BvhTake::frame(std::int64_t frame) {
    const MarionetteInspector* inspector = session_.inspector();
    if (!inspector) return;
    for (const std::string& name : session_.network().moduleNames()) {
        JModuleObj* module = session_.network().module(name);
        MarionetteState state{};
        MarionetteViewerState viewer{};
        if (!module || !inspector->state(module, &state) || !inspector->viewer(module, &viewer) ||
            viewer.boundJointCount <= 0 || !state.humanoidPath)
            continue;
        auto found = figures_.find(name);
        if (found == figures_.end()) {
            // The figure as its window bound it when it first shows.
            Figure made;
            made.world = state.humanoidPath;
            for (int i = 0; i < state.jointCount; ++i) {
                MarionetteJoint joint{};
                MarionetteViewerJoint bound{};
                // Unbound joints are skipped, so a position in inputs, nodes and rules is not the
                // joint's number; inputs keeps that number, which is also the one its values
                // arrive under.
                if (!inspector->joint(module, i, &joint) || !inspector->viewerJoint(module, i, &bound) || !bound.bound)
                    continue;
                motion::JointRule rule;
                std::copy(bound.axis, bound.axis + 3, rule.axis);
                rule.divisor = bound.divisor;
                rule.offset = bound.offset;
                made.inputs.push_back(i);
                made.nodes.push_back(joint.defName ? joint.defName : "");
                made.rules.push_back(rule);
            }
            found = figures_.emplace(name, std::move(made)).first;
        }
        Figure& figure = found->second;
        const std::size_t count = figure.inputs.size();
        // Rows are count wide, so count must not change once a figure is made. With 3 joints first
        // seen at frame 5, this pads to 15 zeros and the loop below brings the table to 18. Taking
        // an earlier frame again cuts the table back to that frame.
        figure.degrees.resize(static_cast<std::size_t>(frame) * count, 0.0);  // frames before it showed: at rest
        const auto values = values_.find(name);
        for (std::size_t j = 0; j < count; ++j) {
            const auto input = static_cast<std::size_t>(figure.inputs[j]);
            const std::int64_t value =
                values != values_.end() && input < values->second.size() ? values->second[input] : none;
            figure.degrees.push_back(value == none ? 0.0 : motion::degreesOf(figure.rules[j], static_cast<std::int32_t>(value)));
        }
    }
    // Set even when no figure showed, so every clip has the same length whenever its figure came
    // up.
    frames_ = frame + 1;
}

std::vector<std::string> BvhTake::figures() const {
    std::vector<std::string> names;
    for (const auto& [name, figure] : figures_) names.push_back(name);
    return names;
}

motion::BvhClip BvhTake::clip(const std::string& module, const std::vector<SkeletonJoint>& tree) const {
    // Throws std::out_of_range for a module that has no recorded figure; figures() gives the names
    // that work.
    const Figure& figure = figures_.at(module);
    motion::BvhClip clip;
    clip.frameTime = 1 / fps_;
    clip.frames = static_cast<std::size_t>(frames_);
    const auto centres = centresOf(tree);
    const bool zUp = motion::standsAlongZ(centres);
    const double centimetres = motion::centimetresPerUnit(centres);
    // To the micrometre: the centres are single precision, and 0.95f is 94.99999881 cm.
    const auto cm = [&](float units) { return std::round(static_cast<double>(units) * centimetres * 1e4) / 1e4; };
    // BVH files are usually read as Y-up, so a Z-up world is turned about X: (1, 2, 3) becomes (1,
    // 3, -2) before scaling. Negating one axis keeps the turn from mirroring the figure.
    const auto place = [&](const float p[3], double out[3]) {
        out[0] = cm(p[0]);
        out[1] = cm(zUp ? p[2] : p[1]);
        out[2] = cm(zUp ? -p[1] : p[2]);
    };
    // Each joint after its parent: depth first from each root.
    std::vector<std::vector<int>> children(tree.size());
    std::vector<int> roots;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const int p = tree[i].parent;
        // A parent out of range, or a joint naming itself, makes a root. Joints that only name
        // each other in a ring have no root above them and never enter the order.
        if (p >= 0 && p < static_cast<int>(tree.size()) && p != static_cast<int>(i)) children[static_cast<std::size_t>(p)].push_back(static_cast<int>(i));
        else roots.push_back(static_cast<int>(i));
    }
    // Filled in reverse because the stack pops from its end: roots 0 and 3 are stored as 3, 0 and
    // come out as 0, 3. Children are pushed in reverse for the same reason.
    std::vector<int> order, newIndex(tree.size(), -1), stack(roots.rbegin(), roots.rend());
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        if (newIndex[static_cast<std::size_t>(i)] >= 0) continue;  // a tree that loops is cut
        newIndex[static_cast<std::size_t>(i)] = static_cast<int>(order.size());
        order.push_back(i);
        const auto& kids = children[static_cast<std::size_t>(i)];
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
    }
    // Per BVH joint: the figure's bound joint whose values it carries (-1: none), and the
    // sign of its channel (an axis turned by the Z-up change may point the other way).
    std::vector<int> carries;
    std::vector<double> sign;
    for (int i : order) {
        const SkeletonJoint& joint = tree[static_cast<std::size_t>(i)];
        motion::BvhJoint& made = clip.joints.emplace_back();
        made.name = joint.defName;
        const int parent = joint.parent >= 0 && joint.parent < static_cast<int>(tree.size()) ? joint.parent : -1;
        // The new joint is already in clip.joints, so size() - 1 is its own index and a parent
        // must come before it. A joint that is its own parent fails this test and stays a root.
        made.parent = parent >= 0 && newIndex[static_cast<std::size_t>(parent)] < static_cast<int>(clip.joints.size()) - 1
                          ? newIndex[static_cast<std::size_t>(parent)]
                          : -1;
        double at[3], from[3] = {0, 0, 0};
        place(joint.centre, at);
        if (made.parent >= 0) place(tree[static_cast<std::size_t>(parent)].centre, from);
        // Offsets are relative to the parent, while a root keeps its full position since from is
        // zero. Rounding again removes the residue the subtraction leaves.
        for (int c = 0; c < 3; ++c) made.offset[c] = std::round((at[c] - from[c]) * 1e4) / 1e4;
        made.firstChannel = clip.channels;
        // A root's three position channels carry no recorded joint, so they are 0 in every frame.
        if (made.parent < 0) {
            made.channels = {motion::Channel::Xposition, motion::Channel::Yposition, motion::Channel::Zposition};
            carries.insert(carries.end(), 3, -1);
            sign.insert(sign.end(), 3, 0.0);
        }
        // Matching is by node name and takes the first bound joint with that name.
        const auto bound = std::find(figure.nodes.begin(), figure.nodes.end(), joint.defName);
        if (bound != figure.nodes.end()) {
            const auto j = static_cast<std::size_t>(bound - figure.nodes.begin());
            const motion::NearestChannel nearest =
                motion::nearestChannel(motion::figureAxis(joint.frame, figure.rules[j].axis, zUp));
            if (nearest.turns) {
                made.channels.push_back(nearest.channel);
                carries.push_back(static_cast<int>(j));
                sign.push_back(nearest.sign);
            }
        }
        // Keeps firstChannel right for the next joint: after a root with 3 positions and 1
        // rotation, it starts at 4. carries and sign must grow by the same number of entries, as
        // the loop below indexes them by channel.
        clip.channels += made.channels.size();
    }
    const std::size_t count = figure.inputs.size();
    clip.values.reserve(clip.frames * clip.channels);
    for (std::size_t k = 0; k < clip.frames; ++k) {
        // False for frames after the figure's last row. With 3 joints and 18 values, frames 0 to 5
        // are shown, and frame 6 would need 21, so it is written at rest.
        const bool shown = (k + 1) * count <= figure.degrees.size();
        for (std::size_t c = 0; c < clip.channels; ++c) {
            const int j = carries[c];
            clip.values.push_back(j < 0 || !shown ? 0.0 : sign[c] * figure.degrees[k * count + static_cast<std::size_t>(j)]);
        }
    }
    return clip;
}

// Throws at the first tree that can't be read or file that can't be written; files of figures
// handled before that stay written.
void BvhTake::finish() {
    const bool several = figures_.size() > 1;
    if (figures_.empty())
        say(err_, "run") << "--bvh: no figure had a world picked; " << file_ << " not written" << std::endl;
    for (const auto& [name, figure] : figures_) {
        std::vector<SkeletonJoint> tree;
        std::string why;
        if (!skeleton_(figure.world, &tree, &why))
            throw SessionError("run: --bvh: the joint tree of '" + name + "' (" + figure.world + "): " + why);
        // Only a warning: clip() walks the tree rather than the bound joints, so a joint missing
        // from the tree gets no channel.
        for (const std::string& node : figure.nodes)
            if (std::none_of(tree.begin(), tree.end(), [&](const SkeletonJoint& j) { return j.defName == node; }))
                say(err_, "run") << "--bvh: '" << name << "' joint " << node
                     << " is not in its world's joint tree: left out" << std::endl;
        if (const double unit = motion::centimetresPerUnit(centresOf(tree)); unit != 100)
            say(err_, "run") << "--bvh: '" << name << "' spreads over more than " << motion::metresUpTo
                             << " world units: its world taken as in " << (unit == 1 ? "centimetres" : "millimetres")
                             << std::endl;
        const std::string path = FrameTaker::videoPath(file_, name, several);
        const std::string problem = wholefile::write(path, motion::writeBvh(clip(name, tree)));
        if (!problem.empty()) throw SessionError("run: --bvh: can't write " + path + ": " + problem);
    }
}
