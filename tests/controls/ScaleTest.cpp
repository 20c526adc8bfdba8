// The one scaling rule of controllers' positions, its ends, and its way back.
#include "host/controls/Scale.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Scale, APositionLandsOnTheRangeRoundedAndClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double position;
        ValueRange range;
        std::optional<int> value;
    };
    const ValueRange whole{0, 65535};
    const std::vector<Case> cases = {
        {0.0, whole, 0},
        {0.5, whole, 32768},  // 32767.5: halves away from zero
        {1.0, whole, 65535},
        {0.25, whole, 16384},
        {1.0 / 65535, whole, 1},
        {0.4999 / 65535, whole, 0},
        {-0.0, whole, 0},
        {-0.01, whole, 0},  // below 0: at the low end
        {-inf, whole, 0},
        {1.0001, whole, 65535},  // above 1: at the high end
        {40000.0, whole, 65535},
        {inf, whole, 65535},
        {nan, whole, std::nullopt},  // no position at all
        {0.5, {0, 1}, 1},
        {0.49, {0, 1}, 0},
        {0.0, {65535, 0}, 65535},  // a reversed range runs the other way
        {1.0, {65535, 0}, 0},
        {0.5, {16384, 49152}, 32768},
        {0.5, {-100, 100}, 0},
        {0.2, {-100, 100}, -60},
        {0.0025, {-100, 100}, -100},  // -99.5: away from zero
        {1.0, {-2147483647, 2147483647}, 2147483647},
        {0.0, {-2147483647, 2147483647}, -2147483647},
        {0.5, {7, 7}, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaledValue(c.position, c.range), c.value)
            << c.position << " over " << c.range.low << ".." << c.range.high;
}

TEST(Scale, TheWayBackGivesThePositionThatGivesTheValueAgain) {
    for (const ValueRange range : {ValueRange{0, 65535}, ValueRange{65535, 0}, ValueRange{0, 1},
                                   ValueRange{16384, 49152}, ValueRange{-100, 100}}) {
        const int low = std::min(range.low, range.high), high = std::max(range.low, range.high);
        for (int value = low; value <= high; value += std::max(1, (high - low) / 997)) {
            // As a float32 on the wire, the way an OSC fader gets it.
            const float position = static_cast<float>(positionOf(value, range));
            EXPECT_EQ(scaledValue(position, range), value) << value << " over " << range.low << ".." << range.high;
        }
    }
    EXPECT_EQ(positionOf(-5, {0, 65535}), 0.0);  // outside the range: at its end
    EXPECT_EQ(positionOf(70000, {0, 65535}), 1.0);
    EXPECT_EQ(positionOf(3, {3, 3}), 0.0);
}

TEST(Scale, AMidiControlsStepsCoverThePositionsFromEndToEnd) {
    EXPECT_EQ(scaledValue(stepPosition(0, 127), {0, 65535}), 0);
    EXPECT_EQ(scaledValue(stepPosition(64, 127), {0, 65535}), 33026);  // 33025.5
    EXPECT_EQ(scaledValue(stepPosition(127, 127), {0, 65535}), 65535);
    EXPECT_EQ(scaledValue(stepPosition(8192, 16383), {0, 65535}), 32770);
    EXPECT_EQ(scaledValue(stepPosition(16383, 16383), {0, 65535}), 65535);
}

TEST(Scale, AJointsRangeIsItsWholeSpanATopInputsIsZeroToOne) {
    support::clearNetwork();
    support::run("new m");
    support::run("open m");
    support::run(std::string("pick m ") + MARIONETTE_SOURCE_DIR + "/examples/robot/robot.wrl");
    JModuleObj& m = support::session().module("m");
    const MarionetteState state = support::stateOf(m);
    ASSERT_GT(state.jointCount, 0);
    EXPECT_EQ(inputRange(m, &support::inspector(), 0), (ValueRange{0, 65535}));
    EXPECT_EQ(inputRange(m, &support::inspector(), state.jointCount - 1), (ValueRange{0, 65535}));
    EXPECT_EQ(inputRange(m, &support::inspector(), state.jointCount), (ValueRange{0, 1}));  // freeze
    EXPECT_EQ(inputRange(m, nullptr, 0), (ValueRange{0, 1}));  // not known as a Marionette: no joints
    support::clearNetwork();
}

}  // namespace
