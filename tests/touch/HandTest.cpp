// Taking the example robot by the hand in the real session: the real module library, its
// viewer window and the world process, asked about pixels of the pictures it drew.
#include "host/core/FigureTouch.h"
#include "support/Files.h"
#include "support/Support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using touch::Vec3;

const std::string robotWorld = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";

class HandTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::clearNetwork();
        support::run("new robot");
        support::run("open robot");
        support::run("pick robot " + robotWorld);
        support::takeTrace();
    }
    void TearDown() override { support::clearNetwork(); }

    ComRef<IWorldTouch> touchOf() {
        const ComRef<IWorldImage> image(support::session().worldImage("robot"));
        void* found = nullptr;
        EXPECT_TRUE(image && SUCCEEDED(image->QueryInterface(IID_IWorldTouch, &found)));
        return ComRef<IWorldTouch>(static_cast<IWorldTouch*>(found));
    }
    // A picture at the size a viewer shows, seen from yaw radians round the figure.
    void look(float yaw, float pitch = 0) {
        const ComRef<IWorldImage> image(support::session().worldImage("robot"));
        void* navigate = nullptr;
        ASSERT_TRUE(SUCCEEDED(image->QueryInterface(IID_IWorldNavigate, &navigate)));
        ComRef<IWorldNavigate> camera(static_cast<IWorldNavigate*>(navigate));
        camera->Home();
        if (yaw != 0 || pitch != 0) camera->Orbit(yaw, pitch);
        std::vector<std::uint8_t> rgba;
        ASSERT_EQ(image->Render(640, 480, &rgba), S_OK);
    }
    struct Pixel {
        double x = 0, y = 0;
    };
    Pixel pixelOf(Vec3 p) {
        const float point[3] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        Pixel at;
        EXPECT_EQ(touchOf()->ProjectPoint(point, &at.x, &at.y), S_OK);
        return at;
    }
    Vec3 pivotOf(const char* node, Vec3 axis = {1, 0, 0}) {
        const float a[3] = {static_cast<float>(axis.x), static_cast<float>(axis.y), static_cast<float>(axis.z)};
        float centre[3], turned[3];
        EXPECT_EQ(touchOf()->JointPlace(node, a, centre, turned), S_OK) << node;
        return {centre[0], centre[1], centre[2]};
    }
    int input(const char* label) { return support::session().inputIndex(support::session().module("robot"), label); }
};

// Points on the front of the robot's parts at rest, and the joint that moves each.
struct Part {
    Vec3 point;
    const char* label;
};
const Part parts[] = {{{0.24, 1.01, 0.04}, "robot left elbow"},
                      {{0.24, 0.82, 0.045}, "robot left wrist"},
                      {{-0.24, 1.27, 0.045}, "robot right shoulder"}};

TEST_F(HandTest, APixelNamesTheJointThatMovesWhatIsThereFromEverySide) {
    for (const float yaw : {0.0f, 0.6f, -0.5f}) {
        look(yaw, 0.2f);
        FigureTouch hand(support::session(), "robot");
        for (const Part& part : parts) {
            const Pixel at = pixelOf(part.point);
            const auto under = hand.under(at.x, at.y);
            ASSERT_TRUE(under) << part.label << " from " << yaw;
            EXPECT_EQ(under->input, input(part.label)) << part.label << " from " << yaw << ": " << under->label;
            EXPECT_EQ(under->width, 640);
        }
        EXPECT_FALSE(hand.under(3, 3)) << "the sky";
    }
    // The session's command says the same.
    look(0);
    const Pixel forearm = pixelOf(parts[0].point);
    support::run("touch robot " + std::to_string(forearm.x) + " " + std::to_string(forearm.y));
    const auto said = support::takeTrace();
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("\"robot left elbow\" (input 6, node l_elbow)"), std::string::npos) << said.back();
}

// A drag of the left forearm, seen from the figure's left so its plane of turn faces the
// eye: the elbow turns so that the point held stays under the pointer.
TEST_F(HandTest, ADraggedForearmFollowsThePointerAndTheTraceShowsTheValues) {
    look(1.2f, 0.1f);
    FigureTouch hand(support::session(), "robot");
    const Vec3 held{0.24, 1.01, 0.04};
    const Pixel from = pixelOf(held);
    ASSERT_TRUE(hand.grab(from.x, from.y, false));
    EXPECT_EQ(hand.holdingInputs(), std::vector<int>{input("robot left elbow")});
    const Vec3 elbow = pivotOf("l_elbow");
    // The elbow bends one way, a quarter turn: its values 0..65535 are -1.57..0 radians.
    const touch::JointScale scale{65535, 20871.337890625f};
    for (const double bend : {-0.2, -0.5, -0.9, -1.4, -2.5}) {
        // The pointer goes where the point held shows when the forearm is bent so far.
        const Pixel to = pixelOf(touch::rotateAbout(held, elbow, {1, 0, 0}, bend));
        ASSERT_EQ(hand.move(to.x, to.y), 1) << bend;
        EXPECT_NEAR(scale.angle(hand.valueNow(input("robot left elbow"))), bend, 1.5 / scale.divisor) << bend;
    }

    hand.release();
    const auto trace = support::takeTrace();
    ASSERT_EQ(trace.size(), 5u);
    for (const std::string& line : trace) EXPECT_EQ(line.rfind("set_rotation l_elbow 1 0 0 ", 0), 0u) << line;
}

// From the front the elbow is seen edge-on (it turns about x, the eye looks along z): a
// drag up still bends the forearm (towards the eye), more the farther it goes.
TEST_F(HandTest, AForearmSeenEdgeOnStillBendsUnderTheDrag) {
    look(0);
    FigureTouch hand(support::session(), "robot");
    const Pixel from = pixelOf({0.24, 1.01, 0.04});
    const int elbow = input("robot left elbow");
    const touch::JointScale scale{65535, 20871.337890625f};
    const int rest = hand.valueNow(elbow);
    ASSERT_TRUE(hand.grab(from.x, from.y, false));
    double before = scale.angle(rest);
    for (const double up : {4.0, 8.0, 12.0}) {
        ASSERT_EQ(hand.move(from.x, from.y - up), 1) << up;
        const double now = scale.angle(hand.valueNow(elbow));
        EXPECT_LT(now, before - 0.05) << up;
        before = now;
    }
    hand.release();
    EXPECT_EQ(support::takeTrace().size(), 3u);
}

TEST_F(HandTest, AReachBringsTheHandToThePointerTheSameWayEachTime) {
    // From the front, the hand follows the pointer on the plane through it that faces the
    // eye: the figure's own front plane.
    look(0);
    const Vec3 held{-0.24, 0.82, 0.045};  // the right hand's front
    const Pixel from = pixelOf(held);
    const int shoulder = input("robot right shoulder"), elbow = input("robot right elbow"),
              wrist = input("robot right wrist");
    // A point within reach on that plane: where the hand goes with the arm raised sideways,
    // the elbow and wrist as they are.
    const Vec3 target = touch::rotateAbout(held, pivotOf("r_shoulder", {0, 0, 1}), {0, 0, 1}, -0.7);
    const Pixel to = pixelOf(target);

    std::vector<int> rest;
    for (int i : {shoulder, elbow, wrist}) rest.push_back(FigureTouch(support::session(), "robot").valueNow(i));
    std::vector<std::vector<int>> runs;
    for (int run = 0; run < 2; ++run) {
        // Each run from the pose at rest.
        support::session().send("robot", shoulder, rest[0]);
        support::session().send("robot", elbow, rest[1]);
        support::session().send("robot", wrist, rest[2]);
        FigureTouch hand(support::session(), "robot");
        const int other = hand.valueNow(input("robot left shoulder"));
        const auto there = hand.under(from.x, from.y);
        ASSERT_TRUE(there) << from.x << "," << from.y << " run " << run;
        ASSERT_EQ(there->label, "robot right wrist");
        ASSERT_TRUE(hand.grab(from.x, from.y, true));
        EXPECT_EQ(hand.holdingInputs(), (std::vector<int>{shoulder, elbow, wrist}));
        const Vec3 wristAtGrab = pivotOf("r_wrist");
        for (int k = 1; k <= 5; ++k) hand.move(from.x + (to.x - from.x) * k / 5, from.y + (to.y - from.y) * k / 5);
        std::vector<int> values;
        for (int i : {shoulder, elbow, wrist}) {
            values.push_back(hand.valueNow(i));
            EXPECT_GE(values.back(), 0);
            EXPECT_LE(values.back(), 65535);
        }
        runs.push_back(values);
        EXPECT_EQ(hand.valueNow(input("robot left shoulder")), other) << "a joint outside the chain";
        // The point held came to the target, within 1 % of the figure's height (1.8)...
        EXPECT_LT(touch::length(hand.held() - target), 0.018);
        // ...and the scene agrees with the solve: the wrist stands where its values put it.
        const Vec3 wristNow = pivotOf("r_wrist");
        EXPECT_LT(touch::length(wristNow - hand.carried(wristAtGrab)), 1e-4);
        EXPECT_GT(touch::length(wristNow - wristAtGrab), 0.1);
        // What shows under the pointer is the right arm.
        const auto under = hand.under(to.x, to.y);
        ASSERT_TRUE(under);
        EXPECT_TRUE(under->label == "robot right wrist" || under->label == "robot right elbow") << under->label;
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(HandTest, APinnedShoulderStaysWhileTheArmReaches) {
    look(0);
    const Pixel from = pixelOf({-0.24, 0.82, 0.045});
    support::run("pin robot robot_right_shoulder");
    FigureTouch hand(support::session(), "robot");
    const int shoulder = input("robot right shoulder");
    hand.pin(shoulder, true);
    const int before = hand.valueNow(shoulder);
    ASSERT_TRUE(hand.grab(from.x, from.y, true));
    const int elbow = input("robot right elbow"), wrist = input("robot right wrist");
    const int elbowBefore = hand.valueNow(elbow), wristBefore = hand.valueNow(wrist);
    hand.move(from.x + 60, from.y - 80);
    EXPECT_EQ(hand.valueNow(shoulder), before);
    EXPECT_NE(hand.valueNow(elbow), elbowBefore) << "the rest of the chain moves";
    hand.release();
    support::session().send("robot", elbow, elbowBefore);
    support::session().send("robot", wrist, wristBefore);
    support::takeTrace();
    // The session's reach leaves the pinned shoulder too, and moves the rest.
    support::run("reach robot " + std::to_string(from.x) + " " + std::to_string(from.y) + " " +
                 std::to_string(from.x - 50) + " " + std::to_string(from.y - 90) + " 4");
    for (const std::string& line : support::takeTrace())
        EXPECT_EQ(line.find("r_shoulder"), std::string::npos) << line;
    support::run("unpin robot robot_right_shoulder");
}

TEST_F(HandTest, NothingToTakeIsSaidAndChangesNothing) {
    look(0);
    FigureTouch hand(support::session(), "robot");
    EXPECT_FALSE(hand.grab(2, 2, false));
    EXPECT_EQ(hand.move(100, 100), 0);
    EXPECT_THROW(support::run("drag robot 2 2 50 50"), SessionError);
    EXPECT_THROW(support::run("drag robot x 2 50 50"), SessionError);
    EXPECT_THROW(support::run("drag robot 300 200 50 50 0"), SessionError);
    EXPECT_TRUE(support::takeTrace().empty());
    support::run("new blank");
    EXPECT_THROW(FigureTouch(support::session(), "blank"), SessionError);
    EXPECT_THROW(support::run("touch blank 1 1"), SessionError);
}

// Pins and depth are the network's: saved in version 3 of its format, read back by
// `load` (as `live NETWORK` and the desktop read it), a reach after it leaves the pinned
// joint; a depth of 1 moves only the joint taken. What does not make sense is refused or,
// in a file, left out.
TEST_F(HandTest, PinsAndDepthAreKeptWithTheNetworkAndHoldAfterALoad) {
    look(0);
    const Pixel hand = pixelOf({-0.24, 0.82, 0.045});
    const std::string reach = "reach robot " + std::to_string(hand.x) + " " + std::to_string(hand.y) + " " +
                              std::to_string(hand.x - 50) + " " + std::to_string(hand.y - 90) + " 4";
    support::run("pin robot robot_right_elbow");
    support::run("depth robot 3");
    support::TempDir dir;
    support::run("save " + dir.path("pinned.net"));
    const std::string text = support::readFile(dir.path("pinned.net"));
    EXPECT_EQ(text.rfind("marionette-network 3\n", 0), 0u) << text;
    EXPECT_NE(text.find("module \"touch:robot\" JTouchSet\n"), std::string::npos) << text;
    const std::string pinLine = "pin_1 integer " + std::to_string(input("robot right elbow"));
    EXPECT_NE(text.find("  depth integer 3\n  " + pinLine + "\n"), std::string::npos) << text;

    support::clearNetwork();
    support::run("load " + dir.path("pinned.net"));
    support::run("reopen");
    EXPECT_EQ(support::session().pins("robot"), std::set<int>{input("robot right elbow")});
    EXPECT_EQ(support::session().reachDepth("robot"), 3);
    EXPECT_EQ(networkJson(support::session())["modules"].size(), 1u) << "the touch set is no figure of the user's";
    look(0);
    support::takeTrace();
    support::run(reach);
    bool moved = false;
    for (const std::string& line : support::takeTrace()) {
        EXPECT_EQ(line.find("r_elbow"), std::string::npos) << line;
        moved = moved || line.find("r_shoulder") != std::string::npos || line.find("r_wrist") != std::string::npos;
    }
    EXPECT_TRUE(moved);

    // A depth of 1: the hand taken moves only the wrist.
    support::run("rest robot");
    support::run("unpin robot robot_right_elbow");
    support::run("depth robot 1");
    look(0);
    support::takeTrace();
    support::run(reach);
    const auto trace = support::takeTrace();
    ASSERT_FALSE(trace.empty());
    for (const std::string& line : trace) EXPECT_EQ(line.rfind("set_rotation r_wrist ", 0), 0u) << line;

    // Back to the defaults, nothing is kept: the file is version 1 again.
    support::run("depth robot 0");
    EXPECT_EQ(support::session().network().module("touch:robot"), nullptr);
    EXPECT_THROW(support::run("depth robot 9"), SessionError);
    EXPECT_THROW(support::run("depth robot -1"), SessionError);
    EXPECT_THROW(support::run("pin robot 99"), SessionError);
    EXPECT_THROW(support::run("pin nobody 1"), SessionError);

    // A file's nonsense is left out, not taken; a version beyond 3 is refused.
    std::string odd = text;
    odd.replace(odd.find("depth integer 3"), 15, "depth integer 99");
    odd.replace(odd.find(pinLine), pinLine.size(), "pin_1 integer -4");
    const std::string oddFile = dir.write("odd.net", odd);
    support::run("load " + oddFile);
    EXPECT_TRUE(support::session().pins("robot").empty());
    EXPECT_EQ(support::session().reachDepth("robot"), 0);
    std::string later = text;
    later.replace(0, 20, "marionette-network 4");
    const std::string laterFile = dir.write("later.net", later);
    try {
        support::run("load " + laterFile);
        ADD_FAILURE() << "a version 4 file was read";
    } catch (const SessionError& e) {
        EXPECT_NE(std::string(e.what()).find("unsupported format version 4: this program reads versions 1 to 3"),
                  std::string::npos) << e.what();
    }
    // A figure renamed keeps its pins and depth.
    support::run("load " + dir.path("pinned.net"));
    const int elbow = input("robot right elbow");
    ASSERT_TRUE(support::session().network().rename("robot", "bot"));
    EXPECT_EQ(support::session().pins("bot"), std::set<int>{elbow});
    EXPECT_EQ(support::session().reachDepth("bot"), 3);
}

}  // namespace
