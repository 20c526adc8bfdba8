// Taking a figure by the hand in its viewer's picture: the joint under a pixel, a limb
// turned as the pointer drags it, or the chain above it reaching for the pointer. Pixels
// are those of the viewer's last picture (a frame, a snapshot, what a window shows), x to
// the right, y down. Every value goes through the session's one delivery point
// (HostSession::send), so takes record it, feedback sends it and panels show it.
// Threads: the host thread.
#pragma once

#include "host/core/Host.h"
#include "host/touch/Kinematics.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

class FigureTouch {
public:
    // A Marionette whose window has bound joints; throws SessionError otherwise. Its pins
    // and reach depth are those kept with the network (HostSession::pins, reachDepth).
    FigureTouch(HostSession& session, const std::string& module);

    struct Under {
        int input = -1;          // the joint's input
        std::string label;       // its label
        std::string node;        // its DEF name
        touch::Vec3 point;       // the point hit, in the world's coordinates
        int width = 0, height = 0;  // the picture the pixel belongs to
    };
    // The bound joint that moves what lies under pixel (x, y); none when only the sky or
    // geometry no bound joint moves is there. Throws SessionError without a picture.
    std::optional<Under> under(double x, double y);

    // Takes hold of what is under (x, y): its joint turns (a limb), or with reach the chain
    // above it (the joint, then its parents: depth joints in all, or with depth 0 up to a
    // shoulder or a hip, at most four) moves so the point grabbed reaches for the pointer.
    // False: nothing to hold there.
    bool grab(double x, double y, bool reach);
    // The pointer is now at (x, y): the values that follow from the grab are sent (those
    // that changed). Answers how many were sent.
    int move(double x, double y);
    void release() { grip_.reset(); }
    bool holding() const { return grip_.has_value(); }
    // The inputs a reach moves, root first (one, for a limb); empty when not holding.
    std::vector<int> holdingInputs() const;
    // Where a point that moved with the joint held (the point held, say) stands by the
    // values sent since the grab; the point itself when not holding.
    touch::Vec3 carried(touch::Vec3 point) const;
    touch::Vec3 held() const { return grip_ ? carried(grip_->grabbed) : touch::Vec3{}; }

    // What to draw over the picture while holding, in its pixels: the joint held (its
    // centre), a short stretch of its axis from there, and the point held.
    struct Overlay {
        bool shown = false;  // false when not holding, or the joint is behind the eye
        double centre[2] = {0, 0}, axisEnd[2] = {0, 0}, held[2] = {0, 0};
    };
    Overlay overlay();

    // A pinned joint keeps its value while another part is dragged (a limb or a chain);
    // kept with the network (HostSession::pin), so every hand on the figure sees it.
    void pin(int input, bool on);
    bool pinned(int input) const { return pins_.count(input) != 0; }
    // Where each pinned joint's centre stands in the picture now (pixels; the ones
    // behind the eye left out): what the desktop marks.
    std::vector<std::pair<double, double>> pinPlaces();

    int depth = 0;                  // joints in a reach's chain; 0: up to the shoulder or hip, at most 4
    touch::ReachOptions reachOptions{.iterations = 40};

    // The value joint input stands at in the scene now (its rest, offset, when its turn is
    // about another axis than its own).
    int valueNow(int input);

private:
    struct Joint {
        int input = -1;
        std::string node, label;
        float axis[3] = {1, 0, 0};
        touch::JointScale scale;
    };
    struct Grip {
        bool reach = false;
        touch::Vec3 grabbed;   // the point taken hold of
        touch::Vec3 facing;    // a reach follows the pointer on the plane through grabbed facing the eye
        bool edgeOn = false;   // a limb whose plane of turn holds the line of sight: see dragValueEdgeOn
        std::vector<int> joints;  // indices into joints_, root first
        std::vector<touch::ChainJoint> chain;  // as they stood at the grab
        std::vector<int> sent;  // the values last sent, one a joint
    };
    ComRef<IWorldTouch> touch();  // the viewer's, asked anew each time; throws SessionError
    touch::Ray rayAt(double x, double y);
    touch::ChainJoint standing(const Joint& joint);

    HostSession& session_;
    std::string module_;
    std::vector<Joint> joints_;
    std::vector<std::string> nodes_;  // joints_' DEF names, in order, for the world process
    std::set<int> pins_;
    std::optional<Grip> grip_;
};
