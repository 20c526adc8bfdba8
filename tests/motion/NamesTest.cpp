// Which source joint drives which figure joint: the table, the map file.
#include "host/motion/Names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using motion::FigureJointName;

// The example robot's joints (node name, label) as its description gives them.
const std::vector<FigureJointName> robot = {
    {"hip", "body"},          {"spine", "waist"},          {"neck", "neck"},
    {"skull", "head"},        {"l_shoulder", "left shoulder"}, {"r_shoulder", "right shoulder"},
    {"l_elbow", "left elbow"}, {"r_elbow", "right elbow"},   {"l_wrist", "left wrist"},
    {"l_hip", "left hip"},    {"l_knee", "left knee"},      {"l_ankle", "left ankle"},
};

TEST(Names, KeysAndParts) {
    // The key drops everything up to the ':' or '|', ignores case and leaves out underscores, so
    // different exporters' spellings of a joint meet in one key.
    EXPECT_EQ(motion::nameKey("mixamorig:LeftForeArm"), "leftforearm");
    EXPECT_EQ(motion::nameKey("Armature|l_Shoulder"), "lshoulder");
    EXPECT_STREQ(motion::bodyPart("LeftArm"), "left upper arm");
    EXPECT_STREQ(motion::bodyPart("l_shoulder"), "left upper arm");
    EXPECT_STREQ(motion::bodyPart("LeftUpperArm"), "left upper arm");  // an avatar bone
    EXPECT_STREQ(motion::bodyPart("LeftShoulder"), "left clavicle");   // BVH's shoulder is the collar
    EXPECT_STREQ(motion::bodyPart("HumanoidRoot"), "hips");
    // A figure's joints DEF'd the humanoid-animation way are known by the rest.
    EXPECT_EQ(motion::nameKey("hanim_l_shoulder"), "lshoulder");
    EXPECT_STREQ(motion::bodyPart("hanim_l_elbow"), "left forearm");
    EXPECT_STREQ(motion::bodyPart("HAnim_skullbase"), "head");
    // Nothing is left once the prefix is taken off, so there is no part to find, the same as for
    // an empty name.
    EXPECT_EQ(motion::bodyPart("hanim_"), nullptr);
    EXPECT_EQ(motion::bodyPart("tail"), nullptr);
    EXPECT_EQ(motion::bodyPart(""), nullptr);
    // No name is in two rows.
    for (const auto& row : motion::nameTable())
        for (const char* name : row.names) EXPECT_STREQ(motion::bodyPart(name), row.part) << name;
}

TEST(Names, TheUsualBvhSkeletonOntoTheRobot) {
    const std::vector<std::string> bvh = {"Hips",     "Spine",       "Neck",     "Head",   "LeftShoulder",
                                          "LeftArm",  "LeftForeArm", "LeftHand", "LeftUpLeg", "LeftLeg",
                                          "LeftFoot", "Tail"};
    // With a null map the pairs come from the built-in table alone.
    const motion::Matching m = motion::matchNames(bvh, robot, nullptr);
    // One entry for each robot joint, holding an index into bvh, or -1 when nothing drives it.
    // Entry 4, l_shoulder, holds 5 because LeftArm is bvh[5]; the right shoulder and elbow hold -1
    // because this skeleton has no right arm.
    const std::vector<int> want = {0, 1, 2, 3, 5, -1, 6, -1, 7, 8, 9, 10};
    EXPECT_EQ(m.sourceOf, want);
    // LeftShoulder is a clavicle, which the robot lacks, and Tail is in no row of the table. Both
    // are reported in the order of the source joints.
    EXPECT_EQ(m.unmatchedSources, (std::vector<std::string>{"LeftShoulder", "Tail"}));
}

TEST(Names, AMapFileNamesThePairs) {
    // The right side may be a joint's label ("left wrist") or its node name ("l_shoulder"). Spaces
    // around a name don't count, and '#' starts a comment even after a pair.
    const motion::NameMap map = motion::readNameMap(
        "# tail drives the wrist\n"
        "Tail = left wrist\n"
        "  LeftArm=l_shoulder   # by node name\n"
        "Nothing = l_elbow\n"
        "LeftArm = no such joint\n",
        "m.map");
    const motion::Matching m = motion::matchNames({"LeftArm", "Tail", "Hips"}, robot, &map);
    std::vector<int> want(robot.size(), -1);
    want[4] = 0;
    want[8] = 1;
    EXPECT_EQ(m.sourceOf, want);  // only the pairs: Hips is not taken by the table
    EXPECT_EQ(m.unmatchedSources, (std::vector<std::string>{"Hips"}));
    // Reading the map can't tell that a name is unknown, since only matchNames sees both
    // skeletons. The first pair fails on its source, the second on its figure joint, and that
    // second one leaves LeftArm's earlier pair in force.
    EXPECT_EQ(m.unknownInMap, (std::vector<std::string>{"Nothing = l_elbow", "LeftArm = no such joint"}));
}

TEST(Names, AMapFileThatCannotBeUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {"LeftArm l_shoulder\n", "m.map:1: 'SOURCE = FIGURE JOINT' expected"},
        {"# fine\n\n = l_shoulder\n", "m.map:3: a name is missing on one side of '='"},
    };
    for (const auto& [text, message] : cases) {
        try {
            motion::readNameMap(text, "m.map");
            // Reached only when the bad text was accepted without an exception.
            ADD_FAILURE() << message;
        } catch (const motion::NameMapError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

}  // namespace

namespace {

// docs/motion.md shows the table: every row, every name, as the code has it.
TEST(Names, TheDocumentShowsTheTable) {
    // If the document can't be opened, doc stays empty and every row below fails, so a moved file
    // doesn't pass unnoticed.
    std::ifstream in(std::string(MARIONETTE_SOURCE_DIR) + "/docs/motion.md");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& row : motion::nameTable()) {
        std::string line = std::string("| ") + row.part + " | ";
        for (std::size_t i = 0; i < row.names.size(); ++i) line += (i ? ", `" : "`") + std::string(row.names[i]) + "`";
        // The closing bar and newline are part of the search, so a documented row with a further
        // name after the last one doesn't match either.
        EXPECT_NE(doc.find(line + " |\n"), std::string::npos) << line;
    }
}

}  // namespace
