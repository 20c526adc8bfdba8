// BVH clips played onto the robot by the real program: the session's `play`, what its
// trace and its pictures show, and the clips it refuses without sending anything.
#include "live/LiveChild.h"
#include "host/motion/Bvh.h"
#include "support/Support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

std::string swingClip() { return support::fixture("motion/swing.bvh"); }

// The angle of every set_rotation line, by node, in order.
std::map<std::string, std::vector<double>> anglesOf(const std::string& trace) {
    std::map<std::string, std::vector<double>> angles;
    for (const std::string& line : live::linesOf(trace)) {
        std::istringstream in(line);
        std::string call, node;
        double x, y, z, angle;
        if (in >> call >> node >> x >> y >> z >> angle && call == "set_rotation") angles[node].push_back(angle);
    }
    return angles;
}

std::vector<std::uint8_t> readPng(const std::string& path, int* width) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = static_cast<int>(image.width);
    return pixels;
}

// Mean difference of two RGB pictures of one width over a box.
double difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width, int x0,
                  int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3 + c;
                sum += std::abs(int{a[at]} - int{b[at]});
            }
    return sum / ((x1 - x0) * (y1 - y0) * 3);
}

TEST(Play, ASwingOfTheLeftArmTurnsTheRobotsLeftShoulder) {
    support::TempDir dir;
    dir.write("play.session", "new robot\nopen robot\npick robot " + live::robotWorld() + "\nplay " + swingClip() +
                                  " robot\n");
    const live::Ran r = live::runHost("run --trace " + dir.path("play.session") + " --frames " + dir.path("frames") +
                                          " --sequence --fps 25 --quiet",
                                      dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    // The skeleton's collars have no joint in the robot: said once.
    EXPECT_EQ(r.err, "marionette-host: play swing.bvh: no joint of 'robot' for LeftShoulder RightShoulder\n");
    const auto angles = anglesOf(r.out);
    // LeftArm is the robot's l_shoulder (about z): up 6 degrees a frame to 75 and back.
    const std::vector<double>& shoulder = angles.at("l_shoulder");
    ASSERT_EQ(shoulder.size(), 26u);
    const double step = 1 / 10435.6689453125;  // the shoulder's wide swing
    for (std::size_t k = 0; k < shoulder.size(); ++k) {
        const double degrees = 75 * (1 - std::abs(static_cast<double>(k) - 12.5) / 12.5);
        EXPECT_NEAR(shoulder[k], std::round(degrees * 1e4) / 1e4 * M_PI / 180, step) << k;
    }
    // Every other joint the clip matches stays at its rest, 0 (within a step).
    for (const char* node : {"hip", "spine", "neck", "skull", "r_shoulder", "l_elbow", "l_hip", "r_knee"}) {
        ASSERT_EQ(angles.at(node).size(), 26u) << node;
        for (double a : angles.at(node)) EXPECT_NEAR(a, 0, 1 / 10000.0) << node;
    }
    // The pictures: at frame 12 the arm is out, on the picture's right (the robot faces
    // us); its right side is as it was.
    int width = 0;
    const auto first = readPng(dir.path("frames/robot-000000.png"), &width);
    const auto raised = readPng(dir.path("frames/robot-000012.png"), &width);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), raised.size());
    EXPECT_GT(difference(first, raised, width, 360, 140, 480, 210), 20);
    EXPECT_LT(difference(first, raised, width, 160, 140, 280, 300), 1);
}

// A figure whose joints are DEF'd the humanoid-animation way (hanim_l_shoulder ...), as
// such figures come, described as they come: the usual skeleton's joints drive them.
TEST(Play, TheUsualSkeletonDrivesAFigureOfHanimNames) {
    support::TempDir dir;
    std::filesystem::copy_file(support::fixture("describe/loa1.wrl"), dir.path("loa1.wrl"));
    ASSERT_EQ(live::runHost("describe " + dir.path("loa1.wrl"), dir.path("")).status, 0);
    dir.write("play.session", "new f\nopen f\npick f loa1.wrl\nplay " + support::fixture("motion/walk.bvh") + " f\n");
    const live::Ran r = live::runHost("run --trace " + dir.path("play.session"), dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    // The figure has no chest joint for Spine1.
    EXPECT_EQ(r.err, "marionette-host: play walk.bvh: no joint of 'f' for Spine1\n");
    const auto angles = anglesOf(r.out);
    // The last frame: the hips turned 30 degrees about y, the left arm forward 40, the
    // elbow bent 30, the thigh forward 30 and the knee bent 30.
    const std::map<std::string, double> last = {
        {"hanim_HumanoidRoot", 30}, {"hanim_sacroiliac", 0}, {"hanim_vl5", 0},    {"hanim_vc4", 0},
        {"hanim_skullbase", 0},     {"hanim_l_shoulder", -40}, {"hanim_l_elbow", -30},
        {"hanim_l_hip", -30},       {"hanim_l_knee", 30}};
    for (const auto& [node, degrees] : last) {
        ASSERT_TRUE(angles.count(node)) << node << " never turned\n" << r.out;
        EXPECT_NEAR(angles.at(node).back(), degrees * M_PI / 180, 1e-3) << node;
    }
}

// A level-2 skeleton has two joints for the usual skeleton's chest (vl1, vt10) and two
// for its neck (vc7, vc4), each pair turning about one axis: the first of each takes the
// bend, so it isn't made twice. The hips' two joints turn about y and x: both follow.
TEST(Play, OneBendOfTheChestIsNotMadeTwice) {
    support::TempDir dir;
    for (const char* file : {"loa2-extern.wrl", "hanim-protos.wrl"})
        std::filesystem::copy_file(support::fixture(std::string("describe/") + file), dir.path(file));
    ASSERT_EQ(live::runHost("describe " + dir.path("loa2-extern.wrl"), dir.path("")).status, 0);
    dir.write("play.session",
              "new f\nopen f\npick f loa2-extern.wrl\nplay " + support::fixture("motion/walk.bvh") + " f\n");
    const live::Ran r = live::runHost("run --trace " + dir.path("play.session"), dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto angles = anglesOf(r.out);
    ASSERT_TRUE(angles.count("hanim_vl1")) << r.out;
    EXPECT_NEAR(angles.at("hanim_vl1").back(), 20 * M_PI / 180, 1e-3);
    EXPECT_FALSE(angles.count("hanim_vt10")) << "the chest bent twice";
    EXPECT_TRUE(angles.count("hanim_vc7"));
    EXPECT_FALSE(angles.count("hanim_vc4")) << "the neck bent twice";
    ASSERT_TRUE(angles.count("hanim_HumanoidRoot") && angles.count("hanim_sacroiliac"));
    EXPECT_NEAR(angles.at("hanim_HumanoidRoot").back(), 30 * M_PI / 180, 1e-3);
}

TEST(Play, AClipThatCantBeReadSendsNothing) {
    support::TempDir dir;
    const std::string head = "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 1 Yrotation\n}\nMOTION\n";
    dir.write("cut.bvh", head + "Frames: 3\nFrame Time: 0.04\n10\n20\n");
    dir.write("nan.bvh", head + "Frames: 2\nFrame Time: 0.04\n10\nnan\n");
    dir.write("huge.bvh", head + "Frames: 1000000\nFrame Time: 0.04\n");
    dir.write("world.bvh", "#VRML V2.0 utf8\n");
    const std::pair<const char*, std::string> cases[] = {
        {"cut.bvh", "cut.bvh:11: the file ends after 2 of 3 frames (cut short?)"},
        {"nan.bvh", "nan.bvh:11: channel value 'nan' is not a finite number"},
        {"huge.bvh", "huge.bvh:8: 1000000 frames: this reader takes at most 500000"},
        {"world.bvh", "world.bvh:1: not a BVH file: it starts with HIERARCHY, not '#VRML'"},
        {"none.bvh", "none.bvh: cannot open the file: No such file or directory"},
    };
    for (const auto& [file, message] : cases) {
        dir.write("play.session", "new robot\nopen robot\npick robot " + live::robotWorld() + "\nplay " + file + "\n");
        const live::Ran r = live::runHost("run --trace " + dir.path("play.session"), dir.path(""));
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.err, "marionette-host: " + dir.path("play.session") + ":4: play: " + dir.path(message) + "\n");
        EXPECT_TRUE(anglesOf(r.out).empty()) << file;
    }
    // A figure without a world picked can't be played onto.
    dir.write("play.session", "new robot\nplay " + swingClip() + " robot\n");
    const live::Ran r = live::runHost("run " + dir.path("play.session"), dir.path(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":2: play swing.bvh: 'robot' has no bound joints (open it and pick a world first)"),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

// A take (pick, then take's lines) run to take.bvh at fps, then that file played back by
// `play` onto the same figure and written again: both clips.
std::pair<motion::BvhClip, motion::BvhClip> writtenAndPlayedBack(support::TempDir& dir, const std::string& pick,
                                                                 const std::string& figure, const std::string& take,
                                                                 int fps) {
    const std::string rate = " --fps " + std::to_string(fps) + " --quiet";
    dir.write("take.session", pick + take);
    const live::Ran first = live::runHost("run " + dir.path("take.session") + " --bvh " + dir.path("take.bvh") + rate,
                                          dir.path(""));
    EXPECT_EQ(first.status, 0) << first.err;
    dir.write("play.session", pick + "play take.bvh " + figure + "\n");
    const live::Ran second = live::runHost("run " + dir.path("play.session") + " --bvh " + dir.path("back.bvh") + rate,
                                           dir.path(""));
    EXPECT_EQ(second.status, 0) << second.err;
    return {motion::readBvhFile(dir.path("take.bvh")), motion::readBvhFile(dir.path("back.bvh"))};
}

TEST(Play, ATakeWrittenAsBvhAndPlayedBackGivesItsValues) {
    support::TempDir dir;
    const std::string pick = "new robot\nopen robot\npick robot " + live::robotWorld() + "\n";
    const auto [take, back] = writtenAndPlayedBack(dir, pick, "robot",
                                                   "send robot 4 40000\nsend robot 6 60000\nsend robot 0 12345\nadvance 0.13\n"
                                                   "send robot 3 40000\nadvance 0.17\nsend robot 4 20000\nsend robot 1 300\n"
                                                   "advance 0.22\nsend robot 4 65535\nsend robot 3 1\nadvance 0.3\n",
                                                   25);
    ASSERT_EQ(take.frames, 21u);
    ASSERT_EQ(back.frames, take.frames);
    ASSERT_EQ(back.channels, take.channels);
    ASSERT_EQ(back.joints.size(), take.joints.size());
    // Every channel of every frame: the same angle within one step of the joint (the
    // widest step is the wide swing's, 1/10435.67 radians).
    const double step = 180 / M_PI / 10435.6689453125;
    for (std::size_t k = 0; k < take.frames; ++k)
        for (std::size_t c = 0; c < take.channels; ++c)
            ASSERT_NEAR(back.frame(k)[c], take.frame(k)[c], step) << "frame " << k << " channel " << c;
    // And the take moved what it sent: the left shoulder (wide, centred) at 40000 first.
    const int shoulder = take.find("l_shoulder");
    ASSERT_GE(shoulder, 0);
    const double degrees = take.frame(0)[take.joints[static_cast<std::size_t>(shoulder)].firstChannel];
    EXPECT_NEAR(degrees, (40000 - 32768) / 10435.6689453125 * 180 / M_PI, 1e-4);
}

}  // namespace

namespace {

TEST(Play, AFigureStandingAlongZIsWrittenYUp) {
    support::TempDir dir;
    dir.write("take.session", "new z\nopen z\npick z " + support::fixture("motion/zup.wrl") +
                                  "\nsend z 0 40000\nsend z 1 30000\nadvance 0.1\n");
    const live::Ran r = live::runHost("run " + dir.path("take.session") + " --bvh " + dir.path("z.bvh") +
                                          " --fps 10 --quiet",
                                      dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    const motion::BvhClip clip = motion::readBvhFile(dir.path("z.bvh"));
    ASSERT_EQ(clip.joints.size(), 2u);
    // (x, y, z) -> (x, z, -y): the hip 100 cm up, the neck 50 cm above it and 5 to its side.
    const motion::BvhJoint& hip = clip.joints[0];
    const motion::BvhJoint& neck = clip.joints[1];
    EXPECT_EQ(hip.offset[1], 100);
    EXPECT_EQ(neck.offset[0], 5);
    EXPECT_EQ(neck.offset[1], 50);
    EXPECT_EQ(neck.offset[2], 0);
    // The hip turns about the world's z, which is up: Yrotation. The neck about the
    // world's y, which now points along -Z: Zrotation, its angle negated.
    ASSERT_EQ(hip.channels.back(), motion::Channel::Yrotation);
    ASSERT_EQ(neck.channels, std::vector<motion::Channel>{motion::Channel::Zrotation});
    const double degrees = 180 / M_PI;
    EXPECT_NEAR(clip.frame(0)[hip.firstChannel + 3], (40000 - 32768) / 20871.337890625 * degrees, 1e-4);
    EXPECT_NEAR(clip.frame(0)[neck.firstChannel], -(30000 - 32768) / 20871.337890625 * degrees, 1e-4);
}

}  // namespace

namespace {

// A robot whose frames turn between its joints (each axis its frame's z, +Z up, in
// millimetres under a scale): each joint's channel is its axis carried into the figure's
// frame by the turns above it, and what is written plays back as the same values.
TEST(Play, ARobotWithTurnedFramesIsWrittenAboutItsAxesInTheFiguresFrame) {
    support::TempDir dir;
    std::filesystem::copy_file(support::fixture("describe/zup-robot.wrl"), dir.path("zup-robot.wrl"));
    ASSERT_EQ(live::runHost("describe " + dir.path("zup-robot.wrl"), dir.path("")).status, 0);
    const auto [take, back] = writtenAndPlayedBack(dir, "new r\nopen r\npick r zup-robot.wrl\n", "r",
                                                   "send r 0 40000\nsend r 1 30000\nsend r 2 50000\nsend r 3 20000\n"
                                                   "send r 4 45000\nsend r 5 10000\nadvance 0.2\nsend r 1 36000\nadvance 0.2\n",
                                                   10);
    using motion::Channel;
    // Turned up (x, y, z) -> (x, z, -y). J2 and J3 turn about their z, which their frames
    // turned a quarter about x carry to the world's -y: Z. J4's frame is turned back (Y);
    // J5's is turned about y, its z the world's x (X); J6's x is the world's -z: Y, negated.
    // Joints of the swing "+-" (offset 32768, 20871.34 steps a radian) with their value in
    // frame 0; 0 for the others.
    const struct {
        const char* joint;
        Channel channel;
        double sign;
        int value;
    } cases[] = {
        {"J1_BASE_YAW", Channel::Yrotation, 1, 0},       {"J2_SHOULDER_PITCH", Channel::Zrotation, 1, 30000},
        {"J3_ELBOW_PITCH", Channel::Zrotation, 1, 0},    {"J4_WRIST_ROLL", Channel::Yrotation, 1, 20000},
        {"J5_WRIST_PITCH", Channel::Xrotation, 1, 45000}, {"J6_FLANGE", Channel::Yrotation, -1, 10000},
    };
    for (const auto& c : cases) {
        const int j = take.find(c.joint);
        ASSERT_GE(j, 0) << c.joint;
        const motion::BvhJoint& joint = take.joints[static_cast<std::size_t>(j)];
        ASSERT_FALSE(joint.channels.empty()) << c.joint;
        EXPECT_EQ(joint.channels.back(), c.channel) << c.joint;
        if (c.value) {
            EXPECT_NEAR(take.frame(0)[joint.firstChannel + joint.channels.size() - 1],
                        c.sign * (c.value - 32768) / 20871.337890625 * 180 / M_PI, 1e-4)
                << c.joint;
        }
    }

    ASSERT_EQ(back.frames, take.frames);
    ASSERT_EQ(back.channels, take.channels);
    // Within one step of the joint (the widest is the wide swing's, 1/10435.67 radians).
    const double step = 180 / M_PI / 10435.6689453125;
    bool moved = false;
    for (std::size_t k = 0; k < take.frames; ++k)
        for (std::size_t c = 0; c < take.channels; ++c) {
            ASSERT_NEAR(back.frame(k)[c], take.frame(k)[c], step) << "frame " << k << " channel " << c;
            moved = moved || take.frame(k)[c] != 0;
        }
    EXPECT_TRUE(moved);
}

}  // namespace

namespace {

// A world's unit is the metre, but a figure written in centimetres without a scale is 175
// units tall: its BVH keeps its size (the hip 92 cm up, not 92 m), and the run says so.
TEST(Play, AFigureInCentimetresIsWrittenItsOwnSize) {
    support::TempDir dir;
    std::filesystem::copy_file(support::fixture("describe/centimetres.wrl"), dir.path("centimetres.wrl"));
    ASSERT_EQ(live::runHost("describe " + dir.path("centimetres.wrl"), dir.path("")).status, 0);
    dir.write("take.session", "new c\nopen c\npick c centimetres.wrl\nadvance 0.1\n");
    const live::Ran r = live::runHost("run " + dir.path("take.session") + " --bvh " + dir.path("c.bvh") +
                                          " --fps 10 --quiet",
                                      dir.path(""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "marionette-host: run: --bvh: 'c' spreads over more than 10 world units: its world taken as "
                     "in centimetres\n");
    const motion::BvhClip clip = motion::readBvhFile(dir.path("c.bvh"));
    ASSERT_FALSE(clip.joints.empty());
    EXPECT_EQ(clip.joints[0].offset[1], 92);
    const int knee = clip.find("hanim_l_knee");
    ASSERT_GE(knee, 0);
    EXPECT_EQ(clip.joints[static_cast<std::size_t>(knee)].offset[1], -38);
}

}  // namespace
