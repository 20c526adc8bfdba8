// BVH files read and written: a small clip of our own, what the reader refuses (with the
// line), and the writer's text read back exactly.
#include "host/motion/Bvh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

using motion::BvhClip;
using motion::BvhError;
using motion::Channel;

// Checks the BVH reader and writer on texts built in memory, apart from one file that does not
// exist. This small clip is read for its hierarchy, channels and rotations, then changed, written
// and read again to show that nothing is lost. The remaining tests feed the reader broken or
// oversized input and compare the BvhError it throws with the expected message.
const char* const small =
    "HIERARCHY\n"
    "ROOT Hips\n"
    "{\n"
    "  OFFSET 0 95 0\n"
    "  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"
    "  JOINT LeftArm\n"
    "  {\n"
    "    OFFSET 23 47 0\n"
    "    CHANNELS 3 Zrotation Xrotation Yrotation\n"
    "    End Site\n"
    "    {\n"
    "      OFFSET 1 -29 0\n"
    "    }\n"
    "  }\n"
    "}\n"
    "MOTION\n"
    "Frames: 2\n"
    "Frame Time: 0.0083333\n"
    "0 95 0 0 0 0 10 20 30\n"
    "1.5 95 -2 90 0 0 -45 0 0\n";

TEST(Bvh, ReadsAClip) {
    const BvhClip clip = motion::readBvh(small, "small.bvh");
    // The End Site makes no joint of its own: it is kept as endSite and endOffset on LeftArm, so
    // the clip has two joints and not three.
    ASSERT_EQ(clip.joints.size(), 2u);
    EXPECT_EQ(clip.joints[0].name, "Hips");
    EXPECT_EQ(clip.joints[0].parent, -1);
    EXPECT_EQ(clip.joints[1].name, "LeftArm");
    EXPECT_EQ(clip.joints[1].parent, 0);
    EXPECT_EQ(clip.joints[1].offset[1], 47);
    EXPECT_TRUE(clip.joints[1].endSite);
    EXPECT_EQ(clip.joints[1].endOffset[1], -29);
    // Hips takes channels 0 to 5, so LeftArm's begin at 6 and a frame holds 6 + 3 = 9 values.
    EXPECT_EQ(clip.joints[1].firstChannel, 6u);
    EXPECT_EQ(clip.channels, 9u);
    EXPECT_EQ(clip.frames, 2u);
    EXPECT_DOUBLE_EQ(clip.frameTime, 0.0083333);
    EXPECT_EQ(clip.frame(1)[0], 1.5);
    EXPECT_EQ(clip.find("LeftArm"), 1);
    EXPECT_EQ(clip.find("Head"), -1);
    // Channels in the order listed, the first outermost: Rz(90) alone turns x into y.
    const motion::Quat q = clip.rotation(0, 1);
    EXPECT_NEAR(q.w, std::cos(std::numbers::pi / 4), 1e-12);
    EXPECT_NEAR(q.z, std::sin(std::numbers::pi / 4), 1e-12);
    // Rz(10) Rx(20) Ry(30): the product in that order.
    const double d = std::numbers::pi / 180;
    // Three different angles about three axes, so multiplying in another order gives another
    // quaternion. The values are LeftArm's in frame 0, the last three on that line.
    const motion::Quat want =
        motion::aboutAxis(0, 0, 1, 10 * d) * motion::aboutAxis(1, 0, 0, 20 * d) * motion::aboutAxis(0, 1, 0, 30 * d);
    const motion::Quat got = clip.rotation(1, 0);
    EXPECT_NEAR(got.w, want.w, 1e-12);
    EXPECT_NEAR(got.x, want.x, 1e-12);
    EXPECT_NEAR(got.y, want.y, 1e-12);
    EXPECT_NEAR(got.z, want.z, 1e-12);
}

TEST(Bvh, WrittenTextReadsBackExactly) {
    BvhClip clip = motion::readBvh(small, "small.bvh");
    // Indexes 3 to 5 are the rotations of Hips in frame 0, replaced by numbers that a fixed count
    // of decimals would round or turn into 0.
    clip.values[3] = 1.0 / 3;  // a number with no short decimal form
    clip.values[4] = -1e-300;
    clip.values[5] = 123456.789012345;
    const std::string text = motion::writeBvh(clip);
    const BvhClip back = motion::readBvh(text, "written.bvh");
    ASSERT_EQ(back.joints.size(), clip.joints.size());
    for (std::size_t i = 0; i < clip.joints.size(); ++i) {
        EXPECT_EQ(back.joints[i].name, clip.joints[i].name);
        EXPECT_EQ(back.joints[i].parent, clip.joints[i].parent);
        EXPECT_EQ(back.joints[i].channels, clip.joints[i].channels);
        EXPECT_EQ(back.joints[i].endSite, clip.joints[i].endSite);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(back.joints[i].offset[c], clip.joints[i].offset[c]);
    }
    EXPECT_EQ(back.frameTime, clip.frameTime);
    EXPECT_EQ(back.values, clip.values);  // every double exactly
    // Writing is stable as well: the clip read back gives the same text, character for character.
    EXPECT_EQ(motion::writeBvh(back), text);
}

// What a file that can't be read gives: the line and what is wrong.
TEST(Bvh, RefusesWhatIsNotAClipWithItsLine) {
    const std::string head = "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 1 Xrotation\n}\nMOTION\n";
    std::string deep = "HIERARCHY\nROOT j0\n{\nOFFSET 0 0 0\n";
    for (int i = 1; i < 200; ++i) deep += "JOINT j" + std::to_string(i) + "\n{\nOFFSET 0 0 0\n";
    // The message is the expected beginning of what the reader says. The case with a NUL gives its
    // length, 10, because a string made from the bare literal would end at the NUL and test
    // something else.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "x.bvh:1: empty: not a BVH file"},
        {"#VRML V2.0 utf8\nShape {}\n", "x.bvh:1: not a BVH file: it starts with HIERARCHY, not '#VRML'"},
        {std::string("HIER\0ARCHY", 10), "x.bvh:1: a NUL byte"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0\n", "x.bvh:4: missing OFFSET value"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 nan 0\n", "x.bvh:4: OFFSET value 'nan' is not a finite number"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 2 Xrotation Xrotation\n", "x.bvh:5: channel 'Xrotation' given twice"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 1 Wrotation\n", "x.bvh:5: unknown channel 'Wrotation'"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 7 Xrotation\n", "x.bvh:5: a joint has at most 6 channels"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  JOINT Hips\n  {\n", "x.bvh:5: joint name 'Hips' used twice"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  JOINT\n", "x.bvh:5: a joint without a name"},
        {"HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  JOINT Arm\n  {\n  OFFSET 1 2 3\n", "x.bvh:7: the file ends inside joint 'Arm' (cut short?)"},
        {deep, "x.bvh:386: joints nest deeper than 128 levels"},
        {head, "x.bvh:7: 'Frames:' expected after MOTION"},
        {head + "Frames: 1000000\nFrame Time: 0.01\n", "x.bvh:8: 1000000 frames: this reader takes at most 500000"},
        {head + "Frames: 99999999999999999999999\n", "x.bvh:8: frame count '99999999999999999999999' is too large"},
        {head + "Frames: -1\n", "x.bvh:8: frame count '-1' is not a whole number"},
        {head + "Frames: 2\nFrame Time: 0\n", "x.bvh:9: the frame time is above 0"},
        {head + "Frames: 2\nFrame Time: 0.01\n5\n", "x.bvh:10: the file ends after 1 of 2 frames (cut short?)"},
        {head + "Frames: 2\nFrame Time: 0.01\n5\nNaN\n", "x.bvh:11: channel value 'NaN' is not a finite number"},
        {head + "Frames: 2\nFrame Time: 0.01\n5\n1e999\n", "x.bvh:11: channel value '1e999' is not a number"},
        {head + "Frames: 1\nFrame Time: 0.01\n5 6\n", "x.bvh:10: frame 0 has more values than the hierarchy's 1 channels"},
        {head + "Frames: 1\nFrame Time: 0.01\n5\n6\n", "x.bvh:11: more frames than the 1 that 'Frames:' gives"},
    };
    for (const Case& c : cases) {
        try {
            motion::readBvh(c.text, "x.bvh");
            // Not fatal, so one text that is wrongly accepted does not keep the later cases from
            // running.
            ADD_FAILURE() << "read: " << c.message;
        } catch (const BvhError& e) {
            // Only as many characters as the case gives are compared, so the reader may add more
            // after them; the whole text is printed on failure.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
        }
    }
}

TEST(Bvh, AMillionFramesOfFewChannelsIsPastTheBound) {
    // Frames times channels is bounded too: 400,000 frames of 60 channels are refused
    // before a value is read.
    std::string text = "HIERARCHY\n";
    // Each joint opens inside the one before and all are closed together afterwards: 20 levels,
    // well under the 128 allowed, so the depth is not what gets refused.
    for (int j = 0; j < 20; ++j)
        text += std::string(j ? "JOINT" : "ROOT") + " j" + std::to_string(j) + "\n{\nOFFSET 0 0 0\nCHANNELS 3 Zrotation Xrotation Yrotation\n";
    for (int j = 0; j < 20; ++j) text += "}\n";
    // 400,000 frames pass the limit of 500,000 on their own, but times 20 * 3 = 60 channels they
    // make 24,000,000 values, over 16,777,216. No values follow, so a reader that went on would
    // complain of a file cut short instead.
    text += "MOTION\nFrames: 400000\nFrame Time: 0.01\n";
    try {
        motion::readBvh(text, "x.bvh");
        ADD_FAILURE();
    } catch (const BvhError& e) {
        // Looked for anywhere in the message, so the line number in front is not checked here.
        EXPECT_NE(std::string(e.what()).find("400000 frames of 60 channels: this reader takes at most 16777216 values"),
                  std::string::npos)
            << e.what();
    }
}

TEST(Bvh, ReadsAFileAndSaysWhyItCannot) {
    try {
        motion::readBvhFile("no-such-file.bvh");
        ADD_FAILURE();
    } catch (const BvhError& e) {
        // rfind from position 0 tests the beginning only, leaving room for the reason after it. No
        // line number follows the name, since nothing was read.
        EXPECT_EQ(std::string(e.what()).rfind("no-such-file.bvh: cannot open the file", 0), 0u) << e.what();
    }
}

}  // namespace
