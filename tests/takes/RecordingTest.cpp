// Record from a panel: takes started and stopped at a touch, named by the time, one at a
// time a session, beginning with what the figure stands in.
#include "host/takes/Recording.h"
#include "live/LiveChild.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>

namespace {

TEST(RecordingTest, TakesAreNamedByTheTimeOneAtATimeAndStartWhereTheFigureStands) {
    support::TempDir dir;
    HostSession& session = support::session();
    support::clearNetwork();
    support::run("new w");
    support::run("open w");
    support::run("pick w " + live::robotWorld());
    session.send("w", 4, 45000);
    session.send("w", 18, 1);  // the walk runs
    EXPECT_EQ(takeNameAt(0), "take-19700101-000000");
    std::string first, second;
    {
        TakeSwitch takes(session, dir.path(""), "", std::cerr);
        EXPECT_FALSE(takes.recording());
        first = takes.start();
        EXPECT_TRUE(std::regex_match(std::filesystem::path(first).filename().string(),
                                     std::regex("take-[0-9]{8}-[0-9]{6}\\.session")))
            << first;
        EXPECT_TRUE(takes.recording());
        // One take a session: a second switch, or a recorder of its own, is refused naming it.
        TakeSwitch other(session, dir.path(""), "", std::cerr);
        try {
            other.start();
            ADD_FAILURE() << "two takes at once";
        } catch (const TakeError& e) {
            EXPECT_NE(std::string(e.what()).find("the take '" + first + "' is being recorded"), std::string::npos)
                << e.what();
        }
        EXPECT_THROW(TakeRecorder(session, dir.path("x.session"), "", std::cerr), TakeError);
        EXPECT_THROW(takes.start(), TakeError);
        session.send("w", 6, 50000);
        support::run("advance 0.5");
        EXPECT_EQ(takes.length(), 500000000);
        EXPECT_TRUE(takes.stop());
        EXPECT_FALSE(takes.recording());
        // Another in the same second: a number, not the first written over.
        second = takes.start();
        EXPECT_NE(second, first);
        EXPECT_TRUE(takes.stop());
        TakeSwitch nowhere(session, dir.path("none"), "", std::cerr);
        EXPECT_THROW(nowhere.start(), TakeError);
    }
    support::clearNetwork();
    const std::vector<std::string> lines = live::linesOf(live::readFile(first));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"take", "hands off", "new w", "open w", "pick w " + live::robotWorld(),
                                        "send w robot_left_shoulder 45000", "send w behavior_2 1",
                                        "send w robot_left_elbow 50000", "advance 0.500000"}));
    const live::Ran replay = live::runHost("run --trace " + first, dir.path(""));
    EXPECT_EQ(replay.status, 0) << replay.err;
}

}  // namespace
