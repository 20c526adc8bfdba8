// The one rule by which an input is found by its label where a '_' stands for a space:
// OSC addresses and the embedding API (and so Pd's `joint LABEL VALUE`) both take it.
#include "support/Support.h"

#include <gtest/gtest.h>

namespace {

TEST(LabelTest, AnUnderscoreGivenStandsForASpaceOrForItself) {
    struct Case {
        const char* label;
        const char* given;
        bool reads;
    } cases[] = {
        {"robot left elbow", "robot left elbow", true},
        {"robot left elbow", "robot_left_elbow", true},
        {"robot left elbow", "robot_left elbow", true},  // some spaces given as they are
        {"hb_x", "hb_x", true},                          // an underscore of the label's own
        {"my_joint name", "my_joint_name", true},
        {"my joint", "my_joint_", false},
        {"robot_left", "robot left", false},  // a space given is a space only
        {"Robot Left", "robot_left", false},  // case counts
        {"robot left", "Robot_Left", false},
        {"", "", true},
        {"", "_", false},
        {" ", "_", true},
        {"robot left elbow", "robot_left_elbo", false},
        {"robot left elbow", "robot_left_elbowx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(labelReads(c.label, c.given), c.reads) << "'" << c.label << "' given '" << c.given << "'";
}

TEST(LabelTest, AModulesInputIsFoundByItsLabelOrIsNotThere) {
    support::clearNetwork();
    JModuleObj& robot = support::newModule("robot");
    ASSERT_TRUE(support::inspector().loadHumanoid(
        &robot, (std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl").c_str()));
    struct Case {
        const char* given;
        int input;
    } cases[] = {
        {"robot left elbow", 6}, {"robot_left_elbow", 6}, {"robot_right_ankle", 15}, {"robot_body", 0},
        {"robot_tail", -1},      {"", -1},                {"Robot_body", -1}, {"robot__left_elbow", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(inputLabelled(robot, c.given), c.input) << c.given;
    support::clearNetwork();
}

}  // namespace
