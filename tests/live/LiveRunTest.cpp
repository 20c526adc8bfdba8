// The live run's steps driven one by one, in process, with a source of values of the
// test's own plugged into its turn as another input (a web panel, say) plugs in.
#include "host/core/Host.h"
#include "host/live/Live.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Four turns are driven by hand: one with a desktop callback, one without, then two more with it,
// the last of which ends the run. The counters kept by the source and by the callback show which
// part ran in which turn.
TEST(LiveRun, AnotherSourceDeliversInTheSameTurnThroughTheSameListeners) {
    support::TempDir dir;
    const std::string robot = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";
    std::ostringstream out, err;
    {
        // The session that writes robot.net lives in its own scope, so it is gone before the run
        // loads that file.
        HostSession maker({support::libraryPath(), false}, out, err);
        const std::vector<std::string> lines = {"new robot", "open robot", "pick robot " + robot,
                                                "save " + dir.path("robot.net")};
        for (const std::string& line : lines) maker.runLine(line, "");
    }
    // Drops what the first session printed, so the later searches in out can match only text from
    // the run.
    out.str("");

    LiveOptions options;
    options.network = dir.path("robot.net");
    options.library = support::libraryPath();
    options.open = true;
    options.trace = true;
    ASSERT_EQ(checkLiveOptions(options), "");
    LiveRun run(options, out, err);
    EXPECT_NE(err.str().find("listening on osc.udp://127.0.0.1:"), std::string::npos) << err.str();

    struct Source : LiveSource {
        int turns = 0;
        void take(HostSession& session, double now, double until) override {
            EXPECT_LE(now, until);
            // Sends on the first turn only. take() runs three times in all, yet the listener must
            // hear exactly one value.
            if (turns++ == 0) session.send("robot", 0, 40000);
        }
    } source;
    run.addSource(source);
    std::vector<std::string> told;
    // Declared after run and told, so it is destroyed before both: the listener never outlives the
    // session it is registered with or the vector it fills.
    ValueListening listening(run.session(), [&](const std::string& module, int input, int value) {
        told.push_back(module + " " + std::to_string(input) + " " + std::to_string(value));
    });

    int desktopTurns = 0;
    const DesktopTurn desktop = [&](HostSession& session) {
        EXPECT_EQ(&session, &run.session());
        // Gives true for calls 1 and 2 and false for call 3, which makes the fourth turn() return
        // false, since the second turn does not call it.
        return ++desktopTurns < 3;  // the third: the user closed the main window
    };
    EXPECT_TRUE(run.turn(desktop));
    EXPECT_NE(out.str().find("set_rotation"), std::string::npos) << out.str();
    EXPECT_TRUE(run.turn());  // headless: no desktop turn
    EXPECT_TRUE(run.turn(desktop));
    EXPECT_FALSE(run.turn(desktop));
    EXPECT_EQ(desktopTurns, 3);
    EXPECT_EQ(source.turns, 3);  // the turn the desktop ended took nothing
    EXPECT_EQ(told, std::vector<std::string>{"robot 0 40000"});

    EXPECT_EQ(run.finish(), 0);
    // The value the source sent through the session reached the listener but is not part of this
    // count, which stays at 0.
    EXPECT_NE(out.str().find("messages delivered: 0\n"), std::string::npos) << out.str();
}

TEST(LiveRun, OptionsOutsideTheirRangesAreSaidBeforeAnythingStarts) {
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(LiveOptions&);
        std::string why;
    };
    const std::vector<Case> cases = {
        {[](LiveOptions& o) { o.fps = 0; }, "--fps must be a number above 0"},
        {[](LiveOptions& o) { o.width = 0; }, "a frame is 1 to 8192 pixels wide and high"},
        {[](LiveOptions& o) { o.height = 8193; }, "a frame is 1 to 8192 pixels wide and high"},
        {[](LiveOptions& o) { o.duration = -1; }, "--duration is a number of seconds, 0 or more"},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case, so a single field is out of range and the message can only
        // be about that one.
        LiveOptions options;
        c.change(options);
        EXPECT_EQ(checkLiveOptions(options), c.why);
    }
    // The defaults pass, which shows that each refusal above came from the changed field.
    EXPECT_EQ(checkLiveOptions(LiveOptions{}), "");
}

}  // namespace
