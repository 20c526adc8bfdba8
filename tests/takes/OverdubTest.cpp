// A layer over a take: the joints chosen follow the hand inside the span and the take
// elsewhere; every other line of the take stays as it was, at the same scene time.
#include "host/core/Host.h"
#include "host/takes/Overdub.h"
#include "host/takes/Timeline.h"
#include "live/LiveChild.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <map>
#include <string>

namespace {

constexpr std::int64_t ms = 1000000;

// The robot's inputs as a take names them (labels, and numbers as older takes do).
int robotInput(const std::string&, const std::string& word) {
    static const std::map<std::string, int> labels{
        {"robot_body", 0},      {"robot_neck", 2},       {"robot_left_shoulder", 4}, {"robot_left_elbow", 6},
        {"robot_right_shoulder", 8}, {"robot_left_hip", 12}, {"robot_right_hip", 14}, {"behavior_2", 18}};
    if (const auto found = labels.find(word); found != labels.end()) return found->second;
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) return std::stoi(word);
    return -1;
}
std::string robotWord(const std::string&, int input) {
    static const std::map<int, std::string> words{{4, "robot_left_shoulder"}, {6, "robot_left_elbow"}, {2, "robot_neck"}};
    const auto found = words.find(input);
    return found == words.end() ? std::to_string(input) : found->second;
}

// A walk: both hips and shoulders swing, 50 values a second each, over `seconds`.
std::string walkTake(double seconds, const std::string& preamble = "take\nnew m\nopen m\npick m robot.wrl\n") {
    std::string text = "# A take of marionette-host live, recorded 2027-01-02 23:00:00 UTC.\n" + preamble;
    const char* joints[] = {"robot_left_hip", "robot_right_hip", "robot_left_shoulder", "robot_right_shoulder",
                            "robot_left_elbow", "robot_neck"};
    const int steps = static_cast<int>(seconds * 50);
    for (int k = 0; k < steps; ++k) {
        text += k == 0 ? "advance 0.010000\n" : "advance 0.020000\n";
        for (int j = 0; j < 6; ++j) {
            const double phase = k * 0.2 + j * 1.3;
            text += std::string("send m ") + joints[j] + " " +
                    std::to_string(32768 + static_cast<int>(9000 * std::sin(phase))) + "\n";
        }
        if (k == 20) text += "send m behavior_2 1\n";
    }
    return text + "advance 0.250000\n";
}

// Each input's (time, value) pairs, by the index the word names.
std::map<int, std::vector<std::pair<std::int64_t, int>>> lanesByInput(const std::string& text) {
    std::map<int, std::vector<std::pair<std::int64_t, int>>> lanes;
    for (const TakeLanes::Lane& lane : takeLanes(text).lanes)
        for (std::size_t i = 0; i < lane.times.size(); ++i)
            lanes[robotInput(lane.module, lane.input)].push_back({lane.times[i], lane.values[i]});
    for (auto& [input, values] : lanes) std::stable_sort(values.begin(), values.end(),
                                                         [](auto& a, auto& b) { return a.first < b.first; });
    return lanes;
}

// The lines of a text that are neither `advance`s nor sends to the inputs given.
std::vector<std::string> otherLines(const std::string& text, const std::set<int>& inputs) {
    std::vector<std::string> kept;
    for (const std::string& line : live::linesOf(text)) {
        if (line.rfind("advance ", 0) == 0) continue;
        if (line.rfind("send ", 0) == 0 && inputs.count(robotInput("m", splitWords(line)[2]))) continue;
        kept.push_back(line);
    }
    return kept;
}

// The hand sweeping the left arm: a value every 7 ms (between the take's own times).
std::vector<LayerValue> handSweep(std::int64_t from, std::int64_t to) {
    std::vector<LayerValue> hand;
    for (std::int64_t t = from; t < to + 30 * ms; t += 7 * ms) {
        hand.push_back({t, "m", 4, static_cast<int>(40000 + t / ms)});
        hand.push_back({t, "m", 6, static_cast<int>(20000 + t / ms)});
        hand.push_back({t, "m", 2, 1});  // a joint not layered: left out
    }
    return hand;
}

TEST(OverdubTest, TheLeftArmFollowsTheHandInItsSpanAndEveryOtherInputIsAsItWas) {
    const std::string walk = walkTake(3);
    Layer layer;
    layer.from = 1000 * ms + 3000;  // inside an advance, to the nanosecond
    layer.to = 2010 * ms;           // at the end of one
    layer.joints = {{"m", 4}, {"m", 6}};
    layer.hand = handSweep(layer.from, layer.to);
    layer.note = "Layered: robot_left_shoulder, robot_left_elbow.";
    const std::string layered = overdubTake(walk, layer, robotInput, robotWord);

    // Every other line (comments, the preamble, the other joints' sends, the behaviour),
    // the same bytes in the same order, and each input's values at the same times.
    std::vector<std::string> before = otherLines(walk, {4, 6}), after = otherLines(layered, {4, 6});
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after[1], "# " + layer.note);
    after.erase(after.begin() + 1);
    EXPECT_EQ(after, before);
    auto was = lanesByInput(walk), is = lanesByInput(layered);
    for (const int input : {0, 2, 8, 12, 14, 18}) EXPECT_EQ(is[input], was[input]) << input;
    EXPECT_EQ(takeLanes(layered).length, takeLanes(walk).length);

    for (const int joint : {4, 6}) {
        SCOPED_TRACE(joint);
        std::vector<std::pair<std::int64_t, int>> expected;
        for (const auto& [t, v] : was[joint])
            if (t < layer.from) expected.push_back({t, v});
        for (const LayerValue& value : layer.hand)
            if (value.input == joint && value.time < layer.to) expected.push_back({value.time, value.value});
        // At the span's end the joint has the take's value there: the take's own line
        // at that time gives it (else the take's last before is given back).
        bool givenThen = false;
        for (const auto& [t, v] : was[joint]) givenThen = givenThen || t == layer.to;
        EXPECT_TRUE(givenThen);
        for (const auto& [t, v] : was[joint])
            if (t >= layer.to) expected.push_back({t, v});
        EXPECT_EQ(is[joint], expected);
    }
    // The timeline a player seeks in reads it, and it is as long.
    const TakeTimeline timeline(layered);
    EXPECT_EQ(timeline.length(), TakeTimeline(walk).length());
    // A second layer over the first (the neck): the first's arm stays as it made it.
    Layer neck;
    neck.from = 500 * ms;
    neck.to = 2500 * ms;
    neck.joints = {{"m", 2}};
    neck.hand = {{600 * ms, "m", 2, 12345}};
    const std::string twice = overdubTake(layered, neck, robotInput, robotWord);
    auto again = lanesByInput(twice);
    EXPECT_EQ(again[4], is[4]);
    EXPECT_EQ(again[6], is[6]);
    EXPECT_EQ(again[0], is[0]);
    EXPECT_EQ(otherLines(twice, {2, 4, 6}), otherLines(layered, {2, 4, 6}));
}

// The edges, one case a row: where the span starts and ends against the take's lines,
// and when a joint is given back at the span's end.
TEST(OverdubTest, SpansAtTheEdgesOfTheTakesLines) {
    const std::string take = "# t\ntake\nnew m\nsend m 4 100\nadvance 1.000000\nsend m robot_left_shoulder 200\n"
                             "send m robot_body 7\nadvance 1.000000\nsend m 4 300\nadvance 1.000000\n";
    struct Case {
        const char* what;
        std::int64_t from, to;
        std::vector<LayerValue> hand;
        const char* expected;
    };
    const Case cases[] = {
        {"from the start: the hand's first value after the preamble, the take's given back at 2 s", 0, 2000 * ms,
         {{0, "m", 4, 5}},
         "# t\ntake\nnew m\nsend m robot_left_shoulder 5\nadvance 1.000000\nsend m robot_body 7\nadvance 1.000000\n"
         "send m 4 300\nadvance 1.000000\n"},
        {"inside advances at both ends: both split; the take's 200 given back at 1.5 s", 500 * ms, 1500 * ms,
         {{700 * ms, "m", 4, 9}},
         "# t\ntake\nnew m\nsend m 4 100\nadvance 0.700000\nsend m robot_left_shoulder 9\nadvance 0.300000\n"
         "send m robot_body 7\nadvance 0.500000\nsend m robot_left_shoulder 200\nadvance 0.500000\nsend m 4 300\n"
         "advance 1.000000\n"},
        {"the hand at the same time as the take's lines: after them; the same value as the take's: nothing given back",
         1000 * ms, 1500 * ms, {{1000 * ms, "m", 4, 200}},
         "# t\ntake\nnew m\nsend m 4 100\nadvance 1.000000\nsend m robot_body 7\nsend m robot_left_shoulder 200\n"
         "advance 1.000000\nsend m 4 300\nadvance 1.000000\n"},
        {"no hand at all: the take's values in the span left out, the last of them given back at the end",
         900 * ms, 1800 * ms, {},
         "# t\ntake\nnew m\nsend m 4 100\nadvance 1.000000\nsend m robot_body 7\nadvance 0.800000\n"
         "send m robot_left_shoulder 200\nadvance 0.200000\nsend m 4 300\nadvance 1.000000\n"},
        {"to the take's end: nothing plays after it, so the take ends on the hand's value, none given back",
         2500 * ms, 3000 * ms, {{2600 * ms, "m", 4, 1}, {3000 * ms, "m", 4, 2}},
         "# t\ntake\nnew m\nsend m 4 100\nadvance 1.000000\nsend m robot_left_shoulder 200\nsend m robot_body 7\n"
         "advance 1.000000\nsend m 4 300\nadvance 0.600000\nsend m robot_left_shoulder 1\nadvance 0.400000\n"},
    };
    for (const Case& c : cases) {
        Layer layer;
        layer.from = c.from;
        layer.to = c.to;
        layer.joints = {{"m", 4}};
        layer.hand = c.hand;
        EXPECT_EQ(overdubTake(take, layer, robotInput, robotWord), c.expected) << c.what;
    }
}

TEST(OverdubTest, WhatCantBeLayeredIsSaidWithItsLine) {
    const std::string take = "take\nnew m\nsend m 4 1\nadvance 1\nrest m\nadvance 1\nsend m 4 x\nadvance 1\n";
    struct Case {
        std::string text;
        std::int64_t from, to;
        std::string said;
    };
    const Case cases[] = {
        {"take\nadvance 1\n", 500 * ms, 500 * ms, "the layer's span is empty"},
        {"take\nadvance 1\n", 500 * ms, 1500 * ms, "2: the layer ends at 1.500 s, after the take (1.000 s)"},
        {take, 500 * ms, 1500 * ms, "5: a `rest` of 'm' at 1.000 s moves the joints the layer gives the hand"},
        {take, 1500 * ms, 2500 * ms, "7: expected a value (a whole number), found 'x'"},
        {"take\nplay m walk.bvh\nadvance 1\n", 0, 500 * ms, "2: a `play` line moves the clock by itself"},
        {"take\nadvance -1\n", 0, 500 * ms, "2: expected a number of seconds"},
    };
    for (const Case& c : cases) {
        Layer layer;
        layer.from = c.from;
        layer.to = c.to;
        layer.joints = {{"m", 4}};
        try {
            overdubTake(c.text, layer, robotInput, robotWord);
            ADD_FAILURE() << "layered: " << c.said;
        } catch (const SessionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.said, 0), 0u) << e.what();
        }
    }
    // A rest of another module, or one outside the span, is no matter.
    Layer later;
    later.from = 1500 * ms;
    later.to = 2000 * ms;
    later.joints = {{"m", 4}};
    EXPECT_NO_THROW(overdubTake("take\nadvance 1\nrest m\nrest n\nadvance 1\n", later, robotInput, robotWord));
}

// The real program replays the layered take: every scene call of the other joints and
// the behaviour as the walk's replay makes them, in order; the arm's as the hand gave.
TEST(OverdubTest, TheLayeredTakeReplaysWithTheOtherJointsAsTheWalkAndTheArmAsTheHand) {
    support::TempDir dir;
    const std::string preamble = "take\nnew m\nopen m\npick m " + live::robotWorld() + "\n";
    const std::string walk = walkTake(2, preamble);
    Layer layer;
    layer.from = 600 * ms;
    layer.to = 1300 * ms + 500;
    layer.joints = {{"m", 4}, {"m", 6}};
    layer.hand = handSweep(layer.from, layer.to);
    const std::string layered = overdubTake(walk, layer, robotInput, robotWord);
    live::writeFile(dir.path("walk.session"), walk);
    live::writeFile(dir.path("layered.session"), layered);
    const auto trace = [&](const std::string& take) {
        const live::Ran r = live::runHost("run --trace " + dir.path(take), dir.path(""));
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> calls;
        for (const std::string& line : live::linesOf(r.out))
            if (line.rfind("set_", 0) == 0) calls.push_back(line);
        return calls;
    };
    const std::vector<std::string> was = trace("walk.session"), is = trace("layered.session");
    // The arm's nodes, as the window names them.
    live::writeFile(dir.path("arm.session"), preamble + "send m robot_left_shoulder 1\nsend m robot_left_elbow 1\n");
    const std::vector<std::string> arm = trace("arm.session");
    ASSERT_EQ(arm.size(), 2u);
    const auto node = [](const std::string& call) { return splitWords(call)[1]; };
    const std::set<std::string> armNodes{node(arm[0]), node(arm[1])};
    const auto without = [&](const std::vector<std::string>& calls, bool armOnly) {
        std::vector<std::string> kept;
        for (const std::string& call : calls)
            if ((armNodes.count(node(call)) > 0) == armOnly) kept.push_back(call);
        return kept;
    };
    ASSERT_GT(without(was, false).size(), 400u);
    EXPECT_EQ(without(is, false), without(was, false));
    // The arm: what a session sending the layered take's arm values in their order gives.
    std::string sends;
    for (const std::string& line : live::linesOf(layered))
        if (line.rfind("send m robot_left_", 0) == 0) sends += line + "\n";
    live::writeFile(dir.path("hand.session"), preamble + sends);
    EXPECT_EQ(without(is, true), without(trace("hand.session"), true));
    EXPECT_NE(without(is, true), without(was, true));
}

}  // namespace
