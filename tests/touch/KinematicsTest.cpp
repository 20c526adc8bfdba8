#include "host/touch/Kinematics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using touch::ChainJoint;
using touch::JointFrame;
using touch::JointScale;
using touch::Vec3;

constexpr double pi = std::numbers::pi;
const float defaultDivisor = std::bit_cast<float>(0x46A30EADu);
const float wideDivisor = std::bit_cast<float>(0x46230EADu);
const float narrowDivisor = std::bit_cast<float>(0x47230EADu);

void expectNear(Vec3 a, Vec3 b, double tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(JointScale, AValueComesBackFromItsAngleOnEveryScale) {
    const std::vector<JointScale> scales = {{32768, defaultDivisor}, {65535, defaultDivisor},
                                            {0, defaultDivisor},     {32768, wideDivisor},
                                            {32768, narrowDivisor}};
    for (const JointScale& s : scales)
        for (int v : {0, 1, 1000, 32767, 32768, 32769, 50000, 65534, 65535})
            EXPECT_EQ(s.value(s.angle(v)), v) << s.offset << " " << s.divisor;
}

TEST(JointScale, AnglesBeyondTheRangeStopAtItsEnds) {
    const JointScale s{32768, wideDivisor};
    EXPECT_EQ(s.value(100.0), 65535);
    EXPECT_EQ(s.value(-100.0), 0);
    EXPECT_EQ(s.value(std::nan("")), 32768);
    EXPECT_EQ(s.value(INFINITY), 32768);
    // The window's own rule: 32768 steps make 3.14 radians on the wide scale.
    EXPECT_NEAR(s.angle(65535), 32767 / static_cast<double>(wideDivisor), 1e-6);
}

TEST(Geometry, TurnsAboutALineAreRightHanded) {
    expectNear(touch::rotateAbout({2, 0, 0}, {1, 0, 0}, {0, 0, 2}, pi / 2), {1, 1, 0}, 1e-12);
    expectNear(touch::rotateAbout({0, 1, 0}, {}, {1, 0, 0}, pi / 2), {0, 0, 1}, 1e-12);
    EXPECT_NEAR(touch::angleBetween({}, {0, 0, 1}, {1, 0, 5}, {0, 1, -3}), pi / 2, 1e-12);
    EXPECT_NEAR(touch::angleBetween({}, {0, 0, 1}, {1, 0, 0}, {-1, -1e-9, 0}), -pi, 1e-6);
    EXPECT_EQ(touch::angleBetween({}, {0, 0, 1}, {0, 0, 3}, {1, 0, 0}), 0);
}

// A drag: the joint at the origin turns about +z; the point grabbed is one unit out on x;
// the eye looks down -z from above the plane of turn.
TEST(Drag, TheGrabbedPointFollowsThePointerOnThePlaneOfTurn) {
    const JointFrame joint{{0, 0, 0}, {0, 0, 1}};
    const JointScale scale{32768, wideDivisor};
    struct Case {
        Vec3 aim;      // where the pointer's ray meets the plane z = 0
        double turn;   // the angle the joint must turn by
    };
    for (const Case& c : {Case{{0, 1, 0}, pi / 2}, Case{{1, 1, 0}, pi / 4}, Case{{1, -1, 0}, -pi / 4},
                          Case{{3, 0, 0}, 0.0},
                          Case{{std::cos(3.0), std::sin(3.0), 0}, 3.0}}) {
        const touch::Ray ray{{c.aim.x, c.aim.y, 5}, {0, 0, -1}};
        const int v = touch::dragValue(joint, scale, 32768, {1, 0, 0}, ray);
        EXPECT_NEAR(scale.angle(v), c.turn, 1.0 / wideDivisor) << c.aim.x << "," << c.aim.y;
    }
    // From a joint already turned, the drag adds to where it was.
    const int from = scale.value(0.5);
    const touch::Ray ray{{0, 1, 5}, {0, 0, -1}};
    EXPECT_NEAR(scale.angle(touch::dragValue(joint, scale, from, {1, 0, 0}, ray)), 0.5 + pi / 2,
                1.0 / wideDivisor);
}

TEST(Drag, APointerThatMissesThePlaneOrGoesPastTheRangeIsHeld) {
    const JointFrame joint{{0, 0, 0}, {0, 0, 1}};
    const JointScale narrow{32768, narrowDivisor};  // 0.785 radians each way
    // The ray runs along the plane of turn: the value stays.
    EXPECT_EQ(touch::dragValue(joint, narrow, 40000, {1, 0, 0}, {{0, 1, 0}, {1, 0, 0}}), 40000);
    // The plane is behind the eye.
    EXPECT_EQ(touch::dragValue(joint, narrow, 40000, {1, 0, 0}, {{0, 1, 5}, {0, 0, 1}}), 40000);
    // A quarter turn asked of a joint that swings an eighth: it stops at the end.
    EXPECT_EQ(touch::dragValue(joint, narrow, 32768, {1, 0, 0}, {{0, 1, 5}, {0, 0, -1}}), 65535);
}

// Seen edge-on (the joint turns about +z, the eye looks along +y from y = -5, so the plane
// of turn holds the line of sight), the plane's meeting with the ray runs off: the drag
// goes by the pointer's travel across the axis on screen instead.
TEST(Drag, AJointSeenEdgeOnTurnsByThePointersTravelAcrossIt) {
    const JointFrame joint{{0, 0, 0}, {0, 0, 1}};
    const JointScale scale{32768, wideDivisor};
    const Vec3 eye{0, 1, 0};
    EXPECT_TRUE(touch::seenEdgeOn(joint, eye));
    EXPECT_TRUE(touch::seenEdgeOn(joint, {0, 1, 0.2}));
    EXPECT_FALSE(touch::seenEdgeOn(joint, {0, 0, -1}));
    EXPECT_FALSE(touch::seenEdgeOn(joint, {0, 1, 0.5}));
    auto along = [](double x, double z) { return touch::Ray{{x, -5, z}, {0, 1, 0}}; };
    const struct {
        Vec3 grabbed;
        double x, z;   // where the pointer goes (the grab was at the grabbed point's x, z)
        double turn;
    } cases[] = {
        // A point nearest the eye moves across the screen: its arc is the travel.
        {{0, -1, 0}, 0.3, 0, 0.3},
        {{0, -1, 0}, -0.5, 0, -0.5},
        {{0, -1, 0}, 0, 0.7, 0},        // along the axis: no turn
        {{0, 1, 0}, 0.3, 0, -0.3},      // the far side turns the other way
        {{0, -2, 0.4}, 0.5, 0.4, 0.25},  // twice as far out, off the plane: half the turn
        // A point whose way comes at the eye: half the pace, one way for the drag.
        {{1, 0, 0}, 1.1, 0, 0.2},
        {{1, 0, 0}, 0.9, 0, -0.2},
    };
    for (const auto& c : cases) {
        const int v = touch::dragValueEdgeOn(joint, scale, 32768, c.grabbed, eye, along(c.x, c.z));
        EXPECT_NEAR(scale.angle(v), c.turn, 2.0 / wideDivisor) << c.grabbed.x << "," << c.grabbed.y << " to " << c.x;
        // The plane of turn's way can't follow any of them.
        EXPECT_EQ(touch::dragValue(joint, scale, 32768, c.grabbed, along(c.x, c.z)), 32768);
    }
    // On the axis nothing turns; a pointer behind the eye holds.
    EXPECT_EQ(touch::dragValueEdgeOn(joint, scale, 40000, {0, 0, 0.5}, eye, along(1, 0)), 40000);
    EXPECT_EQ(touch::dragValueEdgeOn(joint, scale, 40000, {0, -1, 0}, eye, {{0, 5, 0}, {0, 1, 0}}), 40000);
}

// A planar arm along x: shoulder at the origin, elbow one unit out, the hand two out; both
// joints turn about +z.
std::vector<ChainJoint> planarArm() {
    return {ChainJoint{{{0, 0, 0}, {0, 0, 1}}, {32768, wideDivisor}, 32768, false},
            ChainJoint{{{1, 0, 0}, {0, 0, 1}}, {32768, wideDivisor}, 32768, false}};
}

// The chain's pose by turning one joint at a time from the root down, each about its line
// as the turns above have carried it: another way to the same answer as endWith's.
Vec3 turnedRootFirst(const std::vector<ChainJoint>& chain, Vec3 end, const std::vector<int>& values) {
    std::vector<Vec3> centres, axes;
    for (const ChainJoint& j : chain) {
        centres.push_back(j.frame.centre);
        axes.push_back(j.frame.axis);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const double turn = chain[i].scale.angle(values[i]) - chain[i].scale.angle(chain[i].value);
        for (std::size_t k = i + 1; k < chain.size(); ++k) {
            centres[k] = touch::rotateAbout(centres[k], centres[i], axes[i], turn);
            axes[k] = touch::rotateAbout(axes[k], {}, axes[i], turn);
        }
        end = touch::rotateAbout(end, centres[i], axes[i], turn);
    }
    return end;
}

TEST(Chain, TheEndIsWhereTurningEachJointInTurnPutsIt) {
    const auto arm = planarArm();
    const JointScale& s = arm[0].scale;
    const std::vector<int> values = {s.value(pi / 2), s.value(-pi / 2)};
    expectNear(touch::endWith(arm, {2, 0, 0}, values), {1, 1, 0}, 1e-3);

    // Three joints on three different axes, not at rest to begin with.
    const std::vector<ChainJoint> twisted = {
        {{{0, 1.4, 0}, {1, 0, 0}}, {32768, defaultDivisor}, 30000, false},
        {{{0.2, 1.4, 0}, {0, 0, 1}}, {65535, wideDivisor}, 60000, false},
        {{{0.5, 1.4, 0.1}, {0, 1, 0}}, {0, narrowDivisor}, 1000, false}};
    const std::vector<int> turned = {41000, 52000, 20000};
    expectNear(touch::endWith(twisted, {0.8, 1.3, 0.1}, turned),
               turnedRootFirst(twisted, {0.8, 1.3, 0.1}, turned), 1e-12);
}

TEST(Reach, TheHandComesToAPointWithinReachTheSameWayEveryTime) {
    const auto arm = planarArm();
    for (const Vec3 target : {Vec3{1, 1, 0}, Vec3{0.5, 1.5, 0}, Vec3{-1, 0.8, 0}, Vec3{1.9, 0.2, 0}}) {
        const auto first = touch::reach(arm, {2, 0, 0}, target, {.iterations = 60});
        // Within 1 % of the arm's length (the figure's height stands in for it here).
        EXPECT_LT(first.distance, 0.02) << target.x << "," << target.y;
        expectNear(touch::endWith(arm, {2, 0, 0}, first.values), first.end, 1e-12);
        for (int v : first.values) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 65535);
        }
        const auto second = touch::reach(arm, {2, 0, 0}, target, {.iterations = 60});
        EXPECT_EQ(first.values, second.values);
    }
}

TEST(Reach, APinnedJointKeepsItsValueAndTheOthersDoWhatTheyCan) {
    auto arm = planarArm();
    arm[0].pinned = true;
    const auto result = touch::reach(arm, {2, 0, 0}, {1, 1, 0}, {.iterations = 60});
    EXPECT_EQ(result.values[0], 32768);
    // Only the elbow turns: the hand goes round the elbow to the nearest it can.
    EXPECT_LT(result.distance, 0.02);
    expectNear(result.end, {1, 1, 0}, 0.02);
}

TEST(Reach, ATargetOutOfReachOrPastTheLimitsEndsInRangeAndNoFartherThanItBegan) {
    auto arm = planarArm();
    arm[1].scale = {0, narrowDivisor};  // the elbow bends only one way, an eighth of a turn
    arm[1].value = 0;
    for (const Vec3 target : {Vec3{5, 5, 0}, Vec3{1, -1, 0}, Vec3{0, 0, 3}}) {
        const auto result = touch::reach(arm, {2, 0, 0}, target);
        for (std::size_t i = 0; i < arm.size(); ++i) {
            EXPECT_GE(result.values[i], 0);
            EXPECT_LE(result.values[i], 65535);
        }
        EXPECT_LE(result.distance, touch::length(target - Vec3{2, 0, 0}) + 1e-12);
    }
}

}  // namespace
