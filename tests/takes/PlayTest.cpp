// A take played into a live run (`live --play TAKE [--loop]`), the real program: in time,
// its frames the fast render's at the same times, a loop that plays it again from its
// start's state, and the options that make no sense refused.
#include "live/LiveChild.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using live::Child;

std::string frameName(int k) {
    char name[64];
    std::snprintf(name, sizeof name, "m-%06d.png", k);
    return name;
}

std::vector<std::string> sceneCalls(const std::string& trace) {
    std::vector<std::string> calls;
    for (const std::string& line : live::linesOf(trace))
        if (line.rfind("set_rotation ", 0) == 0 || line.rfind("set_enabled ", 0) == 0) calls.push_back(line);
    return calls;
}

// 1.5 s, values half-way between the frames of 5 fps (0, 0.2, 0.4 ...): a frame drawn a
// little late shows what the render's frame at its time shows.
std::string take() {
    return "take\nnew m\nopen m\npick m " + live::robotWorld() +
           "\nadvance 0.1\nsend m robot_body 40000\nadvance 0.4\nsend m robot_neck 1000\n"
           "advance 0.4\nsend m robot_left_elbow 50000\nadvance 0.4\nsend m robot_body 20000\nadvance 0.2\n";
}

// The wall seconds each pass of the take took, as the run says them.
std::vector<double> passes(const std::string& err) {
    std::vector<double> walls;
    const std::regex played("played take\\.session to 0:01\\.500 in ([0-9.]+) s");
    for (std::sregex_iterator m(err.begin(), err.end(), played), end; m != end; ++m) walls.push_back(std::stod((*m)[1]));
    return walls;
}

TEST(PlayTest, ATakeInALiveRunTakesItsLengthAndItsFramesAreTheRenderedOnes) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.folder());
    dir.write("take.session", take());
    const std::string frames = " --fps 5 --size 96 72 --sequence --frames ";
    const live::Ran fast = live::runHost("run " + dir.path("take.session") + frames + dir.path("fast") + " --quiet", dir.folder());
    ASSERT_EQ(fast.status, 0) << fast.err;
    std::vector<std::string> rendered;
    for (int k = 0; std::filesystem::exists(dir.path("fast/" + frameName(k))); ++k)
        rendered.push_back(live::readFile(dir.path("fast/" + frameName(k))));
    ASSERT_EQ(rendered.size(), 8u);

    const live::Ran played = live::runHost("live " + network + " --osc-port 0 --open --play " + dir.path("take.session") +
                                               frames + dir.path("live") + " --duration 1.7",
                                           dir.folder());
    ASSERT_EQ(played.status, 0) << played.err;
    // Its length on the wall clock, within a frame (0.2 s at 5 fps).
    const std::vector<double> walls = passes(played.err);
    ASSERT_EQ(walls.size(), 1u) << played.err;
    EXPECT_GE(walls[0], 1.5);
    EXPECT_LT(walls[0], 1.5 + 0.2);
    EXPECT_EQ(live::summaryValue(played.out, "take passes played"), 1);
    // Live frame n (from 1) is due at (n - 1) / 5 s: it is the render's frame at that
    // time, or, drawn late, a later one; never an earlier one, and every picture of the
    // render is among them.
    std::size_t at = 0, exact = 0, live = 0;
    std::vector<bool> seen(rendered.size());
    for (int n = 1; std::filesystem::exists(dir.path("live/" + frameName(n))); ++n, ++live) {
        const std::string frame = live::readFile(dir.path("live/" + frameName(n)));
        std::size_t k = at;
        while (k < rendered.size() && rendered[k] != frame) ++k;
        ASSERT_LT(k, rendered.size()) << "live frame " << n << " is no frame of the render from " << at << " on";
        at = k;
        seen[k] = true;
        exact += static_cast<std::size_t>(n - 1) < rendered.size() && rendered[static_cast<std::size_t>(n - 1)] == frame;
        for (std::size_t same = k + 1; same < rendered.size() && rendered[same] == frame; ++same) seen[same] = true;
    }
    EXPECT_GE(live, 8u);
    for (std::size_t k = 0; k < rendered.size(); ++k) EXPECT_TRUE(seen[k]) << "the render's frame " << k << " was not shown";
    if (live::summaryValue(played.out, "frame slots missed") == 0) {
        EXPECT_GE(exact, 7u) << "on time, frame n is the render's frame n - 1";
    }
}

TEST(PlayTest, ALoopPlaysTheTakeAgainFromItsStartsState) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.folder());
    dir.write("take.session", take());
    Child child({"live", network, "--osc-port", "0", "--open", "--trace", "--play", dir.path("take.session"), "--loop", "--fps", "5"},
                dir.folder());
    ASSERT_TRUE(live::waitFor([&] { return passes(child.err()).size() >= 2 || !child.running(); }, 60)) << child.err();
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 0) << child.err();
    for (const double wall : passes(child.err())) {
        EXPECT_GE(wall, 1.5);
        EXPECT_LT(wall, 1.5 + 0.2) << "within a frame at 5 fps";
    }
    // A pass: the state at 0 (each input the take gives nothing yet at its joint's angle
    // 0) and then the take's four values, as a replay of the take gives them.
    const live::Ran replay = live::runHost("run --trace " + dir.path("take.session"), dir.folder());
    ASSERT_EQ(replay.status, 0) << replay.err;
    const std::vector<std::string> once = sceneCalls(replay.out), calls = sceneCalls(child.out());
    ASSERT_EQ(once.size(), 4u);
    ASSERT_GE(calls.size(), 2 * (3 + once.size())) << child.out();
    const std::vector<std::string> first(calls.begin(), calls.begin() + 7), second(calls.begin() + 7, calls.begin() + 14);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::vector<std::string>(first.begin() + 3, first.end()), once);
    EXPECT_GE(live::summaryValue(child.out(), "take passes played"), 2);
}

TEST(PlayTest, OptionsThatMakeNoSenseAreRefused) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.folder());
    dir.write("take.session", take());
    dir.write("bad.session", "take\nnew m\nadvance 0.5\nsend m robot_body x\n");
    struct Case {
        std::string arguments;
        int status;
        std::string said;
    };
    const std::string play = " --play " + dir.path("take.session");
    for (const Case& c : std::vector<Case>{
             {"--loop", 2, "marionette-host: live: --loop goes with --bvh CLIP or --play TAKE: it plays that again and again\n"},
             {"--bvh clip.bvh" + play, 2, "marionette-host: live: --bvh and --play both drive the figures: give one of them\n"},
             {"--play " + dir.path("none.session"), 1, dir.path("none.session") + ": can't read the take: "},
             {"--play " + dir.path("bad.session"), 1,
              dir.path("bad.session") + ":4: expected a value (a whole number), found 'x'"}}) {
        SCOPED_TRACE(c.arguments);
        const live::Ran r = live::runHost("live " + network + " --osc-port 0 " + c.arguments, dir.folder());
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

}  // namespace
