// The joint-value rule both ways, and the twist of a rotation about a joint's axis.
#include "host/motion/Twist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using motion::JointRule;
using motion::Quat;

constexpr double pi = std::numbers::pi;

// The six mappings that a description's swing texts give, on each axis.
const JointRule rules[] = {
    {{1, 0, 0}, 20871.337890625f, 32768}, {{0, 1, 0}, 20871.337890625f, 65535},
    {{0, 0, 1}, 20871.337890625f, 0},     {{1, 0, 0}, 10435.6689453125f, 32768},
    {{0, 1, 0}, 41742.67578125f, 32768},  {{0, 0, 1}, 20871.337890625f, 32768},
};

TEST(Twist, ARotationAboutTheAxisGivesItsAngleBack) {
    const float axes[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}};
    for (const auto& axis : axes) {
        for (double angle : {0.0, 0.3, -1.2, 2.5, -3.1, 3.14159}) {
            const Quat q = motion::aboutAxis(axis[0], axis[1], axis[2], angle);
            EXPECT_NEAR(motion::twist(q, axis), angle, 1e-7) << axis[0] << axis[1] << axis[2] << " " << angle;
        }
    }
}

TEST(Twist, ARotationAboutAnotherAxisGivesNoTwist) {
    const float x[3] = {1, 0, 0};
    for (double angle : {0.4, -2.0, 3.0}) {
        EXPECT_NEAR(motion::twist(motion::aboutAxis(0, 1, 0, angle), x), 0, 1e-12);
        EXPECT_NEAR(motion::twist(motion::aboutAxis(0, 0, 1, angle), x), 0, 1e-12);
    }
    // A half turn about a perpendicular axis: the twist is undefined, taken as 0.
    EXPECT_EQ(motion::twist(motion::aboutAxis(0, 1, 0, pi), x), 0);
    // A zero axis (an axis text without x, y or z) never turns.
    const float none[3] = {0, 0, 0};
    EXPECT_EQ(motion::twist(motion::aboutAxis(1, 0, 0, 1.0), none), 0);
}

TEST(Twist, SwingAndTwistTogetherGiveTheTwist) {
    // twist about y by 0.7, then a swing about x by 0.5 (perpendicular): y's twist is 0.7.
    const float y[3] = {0, 1, 0};
    const Quat q = motion::aboutAxis(1, 0, 0, 0.5) * motion::aboutAxis(0, 1, 0, 0.7);
    EXPECT_NEAR(motion::twist(q, y), 0.7, 1e-12);
}

TEST(Twist, TheHalfTurnEdge) {
    const float x[3] = {1, 0, 0};
    // A half turn either way is the same rotation; the twist is +pi, never -pi.
    EXPECT_NEAR(motion::twist(motion::aboutAxis(1, 0, 0, pi), x), pi, 1e-12);
    EXPECT_NEAR(motion::twist(motion::aboutAxis(1, 0, 0, -pi), x), pi, 1e-12);
    // Just short of it on each side keeps its sign; past it, it wraps.
    EXPECT_NEAR(motion::twist(motion::aboutAxis(1, 0, 0, pi - 1e-6), x), pi - 1e-6, 1e-9);
    EXPECT_NEAR(motion::twist(motion::aboutAxis(1, 0, 0, -pi + 1e-6), x), -pi + 1e-6, 1e-9);
    EXPECT_NEAR(motion::twist(motion::aboutAxis(1, 0, 0, pi + 0.5), x), -pi + 0.5, 1e-9);
    // -q is the same rotation as q.
    Quat q = motion::aboutAxis(1, 0, 0, 2.0);
    const Quat minus{-q.w, -q.x, -q.y, -q.z};
    EXPECT_NEAR(motion::twist(minus, x), 2.0, 1e-12);

    // A half turn onto a joint whose range holds only one side of it: the side in range.
    const JointRule minusOnlyNot{{1, 0, 0}, 20871.337890625f, 0};  // 0 .. 3.14
    for (double half : {pi, -pi}) {
        EXPECT_EQ(motion::valueOf(minusOnlyNot, half).value, 65535);
        EXPECT_TRUE(motion::valueOf(minusOnlyNot, half).clamped);
    }
    // Where both ends are near a half turn, the nearer end.
    const JointRule wide{{1, 0, 0}, 10435.6689453125f, 32768};  // -3.14 .. 3.1399
    const motion::Valued half = motion::valueOf(wide, pi);
    EXPECT_TRUE(half.clamped);
    EXPECT_GT(std::abs(motion::angleOf(wide, half.value)), 3.139);
    const JointRule minusOnly{{1, 0, 0}, 20871.337890625f, 65535};  // -3.14 .. 0
    const motion::Valued turned = motion::valueOf(minusOnly, 3.3);  // is -2.983 in range
    EXPECT_FALSE(turned.clamped);
    EXPECT_NEAR(motion::angleOf(minusOnly, turned.value), 3.3 - 2 * pi, 1 / 20871.0);
}

TEST(Twist, ValueToAngleIsTheModulesRule) {
    // The window's table of values and the angles they give.
    const JointRule none{{1, 0, 0}, 20871.337890625f, 32768};
    EXPECT_EQ(motion::angleOf(none, 32768), 0.0f);
    EXPECT_NEAR(motion::angleOf(none, 0), -1.57f, 1e-6);
    EXPECT_NEAR(motion::angleOf(none, 65535), 1.569952f, 1e-6);
    EXPECT_NEAR(motion::angleOf(none, 100000), 3.22126f, 1e-5);  // no clamping in the rule
    const JointRule plus{{1, 0, 0}, 20871.337890625f, 65535};
    EXPECT_EQ(motion::angleOf(plus, 65535), 0.0f);
    EXPECT_NEAR(motion::angleOf(plus, 0), -3.139952f, 1e-6);
    EXPECT_EQ(motion::degreesOf(none, 0), static_cast<double>(motion::angleOf(none, 0)) * (180 / pi));
}

TEST(Twist, EveryValueComesBackExactlyFromItsAngle) {
    for (const JointRule& rule : rules) {
        for (std::int32_t v = 0; v <= 65535; ++v) {
            const motion::Valued back = motion::valueOf(rule, motion::angleOf(rule, v));
            ASSERT_EQ(back.value, v) << rule.offset << " " << rule.divisor;
            ASSERT_FALSE(back.clamped);
            // From degrees, as a BVH file holds them and reads them back.
            const double radians = motion::degreesOf(rule, v) * (pi / 180);
            ASSERT_EQ(motion::valueOf(rule, radians).value, v);
        }
    }
}

TEST(Twist, AnglesOutsideTheRangeAreClamped) {
    const JointRule narrow{{1, 0, 0}, 41742.67578125f, 32768};  // -0.785 .. 0.785
    struct Case {
        double radians;
        std::int32_t value;
        bool clamped;
    } cases[] = {
        {1.0, 65535, true}, {-1.0, 0, true}, {0.5, 32768 + 20871, false},
        {0.785, 65535, true},  // 0.785 rad is 32768.1 steps above: past 65535
        {2 * pi + 0.5, 32768 + 20871, false},  // a full turn more is the same twist
        {NAN, 32768, false}, {INFINITY, 32768, false},
    };
    for (const Case& c : cases) {
        const motion::Valued got = motion::valueOf(narrow, c.radians);
        EXPECT_EQ(got.value, c.value) << c.radians;
        EXPECT_EQ(got.clamped, c.clamped) << c.radians;
    }
}

}  // namespace
