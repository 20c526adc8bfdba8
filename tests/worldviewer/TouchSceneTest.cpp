// What lies under a pixel, and where a joint turns, answered from the scene as drawn: the
// example robot in this process, with the world process's own scene code.
#include "platform/worldprocess/Touch.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace worldviewer::detail;

namespace {

const std::vector<std::string> jointNames = {"hip", "spine", "neck", "skull", "l_shoulder",
    "r_shoulder", "l_elbow", "r_elbow", "l_wrist", "r_wrist", "l_hip", "r_hip", "l_knee",
    "r_knee", "l_ankle", "r_ankle"};

struct Robot {
    std::shared_ptr<World> world;
    std::vector<SoNode*> joints;
    Painter painter;

    Robot() {
        std::string error;
        world = loadWorld(std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl", &error);
        EXPECT_TRUE(world) << error;
        if (!world) return;
        for (const std::string& name : jointNames) joints.push_back(world->find(name));
    }
    void draw(int width, int height, const CameraPose* camera = nullptr) {
        std::vector<std::uint8_t> rgba;
        std::string error;
        ASSERT_TRUE(painter.draw(world, worldviewer::State{}, width, height, &rgba, &error, camera)) << error;
    }
    int index(const std::string& name) const {
        for (std::size_t i = 0; i < jointNames.size(); ++i)
            if (jointNames[i] == name) return static_cast<int>(i);
        return -1;
    }
};

double distanceToRay(const PixelRay& ray, const float p[3]) {
    double v[3], along = 0;
    for (int i = 0; i < 3; ++i) {
        v[i] = p[i] - ray.origin[i];
        along += v[i] * ray.direction[i];
    }
    double d2 = 0;
    for (int i = 0; i < 3; ++i) d2 += std::pow(v[i] - along * ray.direction[i], 2);
    return std::sqrt(d2);
}

struct View {
    int width, height;
    float yaw, pitch;  // from the world's own camera; 0, 0: that camera itself
};

class PickAtPixel : public ::testing::TestWithParam<View> {};

// Points on the front of the robot's parts, in its own coordinates at rest, and the joint
// that moves each.
struct Part {
    float point[3];
    const char* joint;
};
const Part parts[] = {
    {{0.24f, 1.01f, 0.04f}, "l_elbow"},     // the left forearm
    {{0.24f, 0.82f, 0.045f}, "l_wrist"},    // the left hand
    {{0.24f, 1.27f, 0.045f}, "l_shoulder"}, // the left upper arm
    {{-0.24f, 0.82f, 0.045f}, "r_wrist"},   // the right hand
};

TEST_P(PickAtPixel, NamesTheJointThatMovesWhatIsUnderIt) {
    const View view = GetParam();
    Robot robot;
    ASSERT_TRUE(robot.world);
    CameraPose camera = homeCamera(*robot.world, view.width, view.height);
    orbitCamera(&camera, view.yaw, view.pitch);
    robot.draw(view.width, view.height, &camera);
    for (const Part& part : parts) {
        double x = 0, y = 0;
        ASSERT_TRUE(projectPoint(robot.painter, part.point, &x, &y)) << part.joint;
        PixelPick pick;
        ASSERT_TRUE(pickAt(robot.painter, *robot.world, x, y, robot.joints, &pick));
        ASSERT_TRUE(pick.hit) << part.joint << " at " << x << "," << y;
        EXPECT_EQ(pick.joint, robot.index(part.joint)) << part.joint << " at " << x << "," << y;
        // The point hit shows at the pixel picked, on the ray through it.
        double hx = 0, hy = 0;
        ASSERT_TRUE(projectPoint(robot.painter, pick.point, &hx, &hy));
        EXPECT_NEAR(hx, x, 0.5);
        EXPECT_NEAR(hy, y, 0.5);
        PixelRay ray;
        ASSERT_TRUE(rayAt(robot.painter, x, y, &ray));
        EXPECT_LT(distanceToRay(ray, pick.point), 1e-3);
    }
    // Beside the figure there is only sky.
    PixelPick pick;
    ASSERT_TRUE(pickAt(robot.painter, *robot.world, 2, 2, robot.joints, &pick));
    EXPECT_FALSE(pick.hit);
    EXPECT_EQ(pick.joint, -1);
}

INSTANTIATE_TEST_SUITE_P(Views, PickAtPixel,
                         ::testing::Values(View{640, 480, 0, 0}, View{640, 480, 0.5f, 0.25f},
                                           View{640, 480, -0.7f, -0.1f}, View{390, 844, 0.3f, 0}));

TEST(JointPlace, FollowsTheJointsAboveIt) {
    Robot robot;
    ASSERT_TRUE(robot.world);
    const float x[3] = {1, 0, 0};
    JointPlace elbow;
    ASSERT_TRUE(jointPlace(*robot.world, robot.world->find("l_elbow"), x, &elbow));
    EXPECT_NEAR(elbow.centre[0], 0.24, 1e-6);
    EXPECT_NEAR(elbow.centre[1], 1.13, 1e-6);
    EXPECT_NEAR(elbow.centre[2], 0, 1e-6);
    EXPECT_NEAR(elbow.axis[0], 1, 1e-6);

    // A quarter turn of the shoulder about z carries the elbow round the shoulder's pivot
    // (0.23, 1.42) and its x axis onto y.
    auto* shoulder = static_cast<SoSFRotation*>(robot.world->find("l_shoulder")->getField("rotation"));
    ASSERT_TRUE(shoulder);
    shoulder->setValue(SbVec3f(0, 0, 1), static_cast<float>(M_PI / 2));
    ASSERT_TRUE(jointPlace(*robot.world, robot.world->find("l_elbow"), x, &elbow));
    EXPECT_NEAR(elbow.centre[0], 0.23 + 0.29, 1e-5);
    EXPECT_NEAR(elbow.centre[1], 1.42 + 0.01, 1e-5);
    EXPECT_NEAR(elbow.axis[0], 0, 1e-6);
    EXPECT_NEAR(elbow.axis[1], 1, 1e-6);

    JointPlace none;
    EXPECT_FALSE(jointPlace(*robot.world, nullptr, x, &none));
}

TEST(PickAtPixel, NothingToSayBeforeAPicture) {
    Robot robot;
    ASSERT_TRUE(robot.world);
    PixelPick pick;
    PixelRay ray;
    const float origin[3] = {0, 0, 0};
    double px, py;
    EXPECT_FALSE(pickAt(robot.painter, *robot.world, 1, 1, robot.joints, &pick));
    EXPECT_FALSE(rayAt(robot.painter, 1, 1, &ray));
    EXPECT_FALSE(projectPoint(robot.painter, origin, &px, &py));
}

}  // namespace

// The same questions asked of the control, answered by its world process.
#include "Client.h"

namespace {

TEST(TouchThroughTheControl, TheWorldProcessNamesTheJointUnderAPixel) {
    wvtest::Viewer viewer;
    ASSERT_EQ(viewer.load(std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl").hr, S_OK);
    auto touch = wvtest::query<IWorldTouch>(viewer.control(), IID_IWorldTouch);
    ASSERT_TRUE(touch);
    TouchPick pick;
    viewer.render(640, 480);

    const float forearm[3] = {0.24f, 1.01f, 0.04f};
    double x = 0, y = 0;
    ASSERT_EQ(touch->ProjectPoint(forearm, &x, &y), S_OK);
    ASSERT_EQ(touch->PickPixel(x, y, {"l_shoulder", "l_elbow", "l_wrist"}, &pick), S_OK);
    EXPECT_TRUE(pick.hit);
    EXPECT_EQ(pick.joint, 1);
    EXPECT_EQ(pick.width, 640);
    EXPECT_EQ(pick.height, 480);
    EXPECT_NEAR(pick.point[1], 1.01, 0.02);
    // Joints the world lacks are never named; the geometry is still hit.
    ASSERT_EQ(touch->PickPixel(x, y, {"no_such_joint"}, &pick), S_OK);
    EXPECT_TRUE(pick.hit);
    EXPECT_EQ(pick.joint, -1);
    EXPECT_EQ(touch->PickPixel(x, y, {"two\nlines"}, &pick), E_INVALIDARG);

    const float x1[3] = {1, 0, 0};
    float centre[3], axis[3];
    ASSERT_EQ(touch->JointPlace("l_elbow", x1, centre, axis), S_OK);
    EXPECT_NEAR(centre[0], 0.24, 1e-6);
    EXPECT_NEAR(centre[1], 1.13, 1e-6);
    EXPECT_NEAR(axis[0], 1, 1e-6);
    EXPECT_EQ(touch->JointPlace("no_such_joint", x1, centre, axis), E_INVALIDARG);
    std::vector<int> parents;
    ASSERT_EQ(touch->JointParents({"l_wrist", "hip", "l_shoulder", "nothing", "l_elbow"}, &parents), S_OK);
    EXPECT_EQ(parents, (std::vector<int>{4, -1, 1, -1, 2}));
    const float behind[3] = {0, 1, 1000};
    EXPECT_EQ(touch->ProjectPoint(behind, &x, &y), S_FALSE);
}

}  // namespace
