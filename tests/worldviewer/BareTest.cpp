// The control's pictures beside those of a bare Coin3D + OSMesa program (bench/BareCoin.h)
// drawing the same world with the same camera: the same bytes.
#include "Client.h"
#include "WorldCamera.h"

#include <Inventor/SbVec3f.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>

#include <string>

using namespace wvtest;

namespace {

std::string robot() { return std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl"; }

// Counts pixels, not bytes: the || chain yields 0 or 1, so a pixel with three wrong channels adds
// one. The loop ends with the shorter picture and a difference in length adds nothing, which is
// why both tests assert equal sizes first.
int differingPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                    bool withAlpha) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] ||
             (withAlpha && a[i + 3] != b[i + 3]);
    return n;
}

struct Size {
    int width, height;
};

class BesideBare : public ::testing::TestWithParam<Size> {};

// Control and bare program load the same file, and the bare camera is computed for the same width
// and height.
TEST_P(BesideBare, TheRobotIsDrawnPixelForPixelAsCoinAloneDrawsIt) {
    const auto [width, height] = GetParam();
    Viewer ours;
    ASSERT_EQ(ours.load(robot()).hr, S_OK);
    bare::Picture theirs(robot(), width, height, bare::worldCamera(robot(), width, height));
    // Still, then a pose, then another: each frame alike, so nothing of the frame before
    // stays in the kept buffer, camera or caches.
    const std::vector<std::pair<const char*, float>> poses = {
        {"l_shoulder", 0}, {"l_shoulder", 1.1f}, {"r_knee", -0.7f}, {"neck", 0.4f}};
    // Turns add up, because no joint is set back: when "r_knee" is drawn at -0.7, "l_shoulder"
    // still stands at 1.1 on both sides.
    for (const auto& [joint, angle] : poses) {
        auto ourJoint = ours.typedEventIn<SFRotationEventIn>(joint, "set_rotation",
                                                             IID_SFRotationEventIn);
        ASSERT_TRUE(ourJoint) << joint;
        SoNode* node = theirs.node(joint);
        auto* theirJoint = node ? dynamic_cast<SoSFRotation*>(node->getField("rotation")) : nullptr;
        ASSERT_TRUE(theirJoint) << joint;
        // At angle 0 neither side is written to, so the first frame shows the world as loaded.
        if (angle != 0) {
            ourJoint->setValue(1, 0, 0, angle);
            theirJoint->setValue(SbVec3f(1, 0, 0), angle);
        }
        const std::vector<std::uint8_t> picture = ours.render(width, height);
        const std::vector<std::uint8_t>& bare = theirs.draw();
        ASSERT_EQ(picture.size(), bare.size());
        EXPECT_EQ(differingPixels(picture, bare, true), 0) << joint << " " << angle;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BesideBare, ::testing::Values(Size{640, 480}, Size{1920, 1080}));

// Only red, green and blue are compared, since the two pictures differ in alpha where the sphere
// blends.
TEST(BareCoin, BlendingLeavesThePictureOpaqueAndTheColoursAsCoinsOwn) {
    Viewer ours;
    ASSERT_EQ(ours.load(world("glass.wrl")).hr, S_OK);
    bare::Picture theirs(world("glass.wrl"), 320, 240, bare::worldCamera(world("glass.wrl"), 320, 240));
    const std::vector<std::uint8_t> picture = ours.render(320, 240);
    const std::vector<std::uint8_t>& bare = theirs.draw();
    ASSERT_EQ(picture.size(), bare.size());
    EXPECT_EQ(differingPixels(picture, bare, false), 0);
    int translucent = 0;
    // Alpha is each pixel's fourth byte, so i runs 3, 7, 11 and i / 4 gives the pixel: 7 / 4 is
    // pixel 1.
    for (std::size_t i = 3; i < picture.size(); i += 4) {
        ASSERT_EQ(picture[i], 255) << "pixel " << i / 4;
        translucent += bare[i] != 255;
    }
    // Without this check the test would also pass on a world in which nothing blends. The
    // threshold is 1000 of 320 * 240 = 76800 pixels.
    EXPECT_GT(translucent, 1000) << "the bare program's alpha shows where the sphere blends";
}

}  // namespace
