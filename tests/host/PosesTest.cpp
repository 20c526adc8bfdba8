// Poses: kept under a name, recalled at once or over a time (eased, by scene time, landing
// exactly on the pose), and saved with the network in version 2 of its format.
#include "support/Support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string robot = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The trace line a value gives, as a session's `send` gives it.
std::string traceOf(int input, int value) {
    support::takeTrace();
    support::run("send m " + std::to_string(input) + " " + std::to_string(value));
    const auto lines = support::takeTrace();
    return lines.empty() ? "" : lines.back();
}

class Poses : public ::testing::Test {
protected:
    void SetUp() override {
        support::clearNetwork();
        support::run("new m");
        support::run("open m");
        support::run("pick m " + robot);
    }
    void TearDown() override { support::clearNetwork(); }
};

TEST_F(Poses, AKeptPoseComesBackAtOnceAndWithTheNetwork) {
    support::run("send m 4 57261");
    support::run("send m 3 30947");
    support::run("keep m wave");
    EXPECT_EQ(support::session().poseNames("m"), std::vector<std::string>{"wave"});
    support::run("rest m");
    support::takeTrace();
    support::run("pose m wave");
    const auto recalled = support::takeTrace();
    ASSERT_EQ(recalled.size(), 16u) << "every bound joint, resting ones too";
    EXPECT_EQ(recalled[3], traceOf(3, 30947));
    EXPECT_EQ(recalled[4], traceOf(4, 57261));

    // Saved, the network says version 2 and keeps the pose; read back, it recalls it.
    support::TempDir dir;
    support::run("save " + dir.path("posed.net"));
    const std::string text = readFile(dir.path("posed.net"));
    EXPECT_EQ(text.rfind("marionette-network 2\n", 0), 0u) << text;
    EXPECT_NE(text.find("module \"poses:m\" JPoseBook"), std::string::npos) << text;
    support::run("load " + dir.path("posed.net"));
    support::run("reopen");
    EXPECT_EQ(support::session().poseNames("m"), std::vector<std::string>{"wave"});
    support::run("rest m");
    support::takeTrace();
    support::run("pose m wave");
    EXPECT_EQ(support::takeTrace(), recalled);

    // A network without poses is still written, and read, as version 1.
    support::clearNetwork();
    support::run("new plain");
    support::run("save " + dir.path("plain.net"));
    EXPECT_EQ(readFile(dir.path("plain.net")).rfind("marionette-network 1\n", 0), 0u);
    support::run("load " + dir.path("plain.net"));
}

TEST_F(Poses, APoseRecalledOverHalfASecondLandsExactlyOnItAtHalfASecond) {
    support::run("keep m rest");  // every joint at its rest
    support::run("send m 4 57261");
    support::run("keep m up");
    support::run("pose m rest");
    const std::string up = traceOf(4, 57261), down = traceOf(4, 32768);
    const auto shoulder = [] {
        std::string last;
        for (const std::string& line : support::takeTrace())
            if (line.find(" l_shoulder ") != std::string::npos) last = line;
        return last;
    };
    const int halfway = 32768 + (57261 - 32768 + 1) / 2;  // eased, half the distance at half the time
    const std::string middle = traceOf(4, halfway);
    support::run("send m 4 32768");
    support::run("pose m up 0.5");
    support::takeTrace();
    support::run("advance 0.25");
    std::string seen = shoulder();
    EXPECT_EQ(seen, middle);
    support::run("advance 0.125");
    EXPECT_NE(shoulder(), "");
    support::run("advance 0.125");  // at 0.5 s: exactly the pose
    seen = shoulder();
    EXPECT_EQ(seen, up);
    EXPECT_FALSE(support::session().moving());
    support::run("advance 0.5");
    EXPECT_EQ(shoulder(), "") << "nothing after it has landed";
    // In one step past its end it lands there too.
    support::run("pose m rest 0.2");
    support::run("advance 1");
    seen = shoulder();
    EXPECT_EQ(seen, down);
}

TEST_F(Poses, WhatCantBeKeptOrRecalledIsSaidSo) {
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {
        {"pose m nothing", "'m' has no pose named 'nothing'"},
        {"pose nobody wave", "no module named 'nobody'"},
        {"keep bare wave", "'bare' has no bound joints to keep (pick its world first)"},
        {"pose m wave -1", "expected a number of seconds (0 or more), found '-1'"},
    };
    support::run("new bare");
    for (const Case& c : cases) EXPECT_EQ(support::refusal(c.line), c.says) << c.line;
}

}  // namespace
