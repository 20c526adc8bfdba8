// A joint's axis carried into the figure's frame, and the BVH channel nearest it.
#include "host/motion/Frames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FiguresFrame, AnAxisIsCarriedByItsFrameAndWrittenAboutTheNearestChannel) {
    using motion::Channel;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Each row of three is where one local axis goes: x to row one, y to row two, z to row three.
    // An axis of (0, 0, 1) therefore comes out as row three, (0, -1, 0).
    const float quarterAboutX[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};  // y -> z, z -> -y
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    // Here y goes to (0, 0.955, 0.296). The channel is that of the component largest in size, so Y
    // wins over Z, and the sign is that component's own.
    const float tiltedAboutX[9] = {1, 0, 0, 0, c, s, 0, -s, c};  // 17 degrees: no axis lines up
    const struct {
        const float* frame;
        float axis[3];
        bool zUp;
        float want[3];
        Channel channel;
        double sign;
    } cases[] = {
        {identity, {0, 1, 0}, false, {0, 1, 0}, Channel::Yrotation, 1},
        {identity, {0, 0, -1}, false, {0, 0, -1}, Channel::Zrotation, -1},
        {quarterAboutX, {0, 0, 1}, false, {0, -1, 0}, Channel::Yrotation, -1},
        {quarterAboutX, {0, 0, 1}, true, {0, 0, 1}, Channel::Zrotation, 1},  // turned up: -y is +Z
        {identity, {0, 1, 0}, true, {0, 0, -1}, Channel::Zrotation, -1},
        {tiltedAboutX, {0, 1, 0}, false, {0, c, s}, Channel::Yrotation, 1},
    };
    for (const auto& t : cases) {
        const auto axis = motion::figureAxis(t.frame, t.axis, t.zUp);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(axis[static_cast<std::size_t>(i)], t.want[i], 1e-6) << i;
        const motion::NearestChannel nearest = motion::nearestChannel(axis);
        EXPECT_TRUE(nearest.turns);
        EXPECT_EQ(nearest.channel, t.channel);
        EXPECT_EQ(nearest.sign, t.sign);
    }
    const float zero[3] = {0, 0, 0};
    // A zero axis has no largest component, so turns has to be false.
    EXPECT_FALSE(motion::nearestChannel(motion::figureAxis(identity, zero, false)).turns);
}

TEST(FiguresFrame, AFigureStandsAlongZWhenItsJointsSpreadTwiceAsFarAlongZAsAlongY) {
    EXPECT_FALSE(motion::standsAlongZ({}));
    // The spread is the distance between the lowest and highest joint on an axis: here 0.6 along Y
    // against 0.1 along Z. In the next check it is 0.01 against 0.90.
    EXPECT_FALSE(motion::standsAlongZ({{0, 0.9f, 0}, {0, 1.5f, 0.1f}}));
    EXPECT_TRUE(motion::standsAlongZ({{0, 0, 0.02f}, {0, 0.01f, 0.92f}}));
}

}  // namespace
