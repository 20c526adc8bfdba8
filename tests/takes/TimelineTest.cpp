// A take on a timeline: a seek to any time gives what replaying from the start gives.
#include "host/core/Host.h"
#include "host/takes/Timeline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// A take of several inputs by label and by number, values at random times (some at the
// same time), a behaviour switched on and off, and lines that are not values.
std::string randomTake(unsigned seed, int values) {
    // A fixed seed makes the same take each time the test is run, so a failure can be repeated.
    std::mt19937 random(seed);
    const char* inputs[] = {"robot_body", "\"robot left elbow\"", "3", "behavior_2", "behavior_3", "freeze"};
    std::string text = "# a take\ntake\nnew m\nopen m\npick m robot.wrl\n";
    for (int i = 0; i < values; ++i) {
        // The draw has six digits, so a step lies between 0.1 and 0.999999 seconds. About two
        // sends in three get no step before them and share the time of the one before.
        if (random() % 3 == 0) text += "advance 0." + std::to_string(100000 + random() % 900000) + "\n";
        if (random() % 50 == 0) text += "open m\n";
        // One send in five goes to n. Values run from -1000 to 68999, so some fall outside 0 to
        // 65535 at both ends.
        text += "send " + std::string(random() % 5 ? "m" : "n") + " " + inputs[random() % 6] + " " +
                std::to_string(static_cast<int>(random() % 70000) - 1000) + "\n";
    }
    return text + "advance 0.25\n";
}

// Equal values are not enough: last must agree too, since the order of the inputs follows it.
bool same(const TakeTimeline::Pose& a, const TakeTimeline::Pose& b) { return a.value == b.value && a.last == b.last; }

TEST(TimelineTest, ASeekAnywhereIsTheReplayFromTheStart) {
    // The spacing must not change any answer. It runs from 1 to 1024, which is more than the 600
    // values of the take.
    for (const std::size_t every : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{1024}}) {
        SCOPED_TRACE(every);
        const TakeTimeline timeline(randomTake(7, 600), every);
        EXPECT_EQ(timeline.values(), 600u);
        // Six inputs on each of the two modules, m and n: a label counts once per module.
        EXPECT_EQ(timeline.inputs(), 12u);
        // Both poses are reused for every time below, so a seek backwards must also clear what a
        // later time left in them.
        TakeTimeline::Pose sought, replayed;
        std::mt19937 random(11);
        std::vector<std::int64_t> times{-1, 0, timeline.length(), timeline.length() + 1, INT64_MAX};
        // Times are in nanoseconds and one draw has 32 bits, so these reach only about the first
        // 4.3 seconds. The even steps below cover the rest.
        for (int i = 0; i < 400; ++i) times.push_back(static_cast<std::int64_t>(random() % (timeline.length() + 1)));
        TakeTimeline::Pose end;
        timeline.replay(INT64_MAX, end);
        // Evenly over the take as well, and one nanosecond either side of each of those times.
        for (std::int64_t t = 0; t <= timeline.length(); t += timeline.length() / 97)
            for (const std::int64_t near : {t - 1, t, t + 1}) times.push_back(near);
        for (const std::int64_t t : times) {
            timeline.seek(t, sought);
            timeline.replay(t, replayed);
            EXPECT_TRUE(same(sought, replayed)) << "at " << t;
        }
        timeline.seek(-1, sought);
        EXPECT_TRUE(sought.order().empty()) << "nothing before the start";
        timeline.seek(timeline.length(), sought);
        EXPECT_TRUE(same(sought, end));
        EXPECT_EQ(sought.order().size(), 12u);
        // The order is that of the last values.
        const std::vector<std::uint32_t> order = sought.order();
        // Strictly less: no two inputs share a last, even when their values came at the same time.
        for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(sought.last[order[i - 1]], sought.last[order[i]]);
    }
}

TEST(TimelineTest, TheValuesAtOneTimeAreAllInItAndInTheirOrder) {
    const TakeTimeline timeline("take\nsend m a 1\nadvance 0.5\nsend m b 2\nsend m a 3\nsend m b 4\nadvance 0.5\n");
    EXPECT_EQ(timeline.length(), 1000000000);
    TakeTimeline::Pose pose;
    // One nanosecond before the step ends, b has had no value: it reads 0 and is missing from the
    // order.
    timeline.seek(499999999, pose);
    EXPECT_EQ(pose.value, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(pose.order(), (std::vector<std::uint32_t>{0}));
    // All three sends at this time count. Here b comes first with 2, then a with 3, then b with 4,
    // so a stands before b in the order.
    timeline.seek(500000000, pose);
    EXPECT_EQ(pose.value, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(pose.order(), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(timeline.module(1), "m");
    EXPECT_EQ(timeline.input(1), "b");
}

TEST(TimelineTest, ALineTheSessionWouldRefuseIsNamed) {
    struct Case {
        const char* text;
        const char* said;
    };
    // The number before the colon is the line of the text, counted from 1.
    for (const Case& c : {Case{"take\nadvance x\n", "2: expected a number of seconds (0 or more), found 'x'"},
                          Case{"advance -1\n", "1: expected a number of seconds (0 or more), found '-1'"},
                          Case{"advance 1\nsend m a\n", "2: usage: send NAME INPUT VALUE"},
                          Case{"send m a 1.5\n", "1: expected a value (a whole number), found '1.5'"},
                          Case{"send m \"a 1\n", "1: a quoted word is not closed"}}) {
        try {
            TakeTimeline timeline(c.text);
            ADD_FAILURE() << c.text;
        } catch (const SessionError& e) {
            EXPECT_STREQ(e.what(), c.said);
        }
    }
}

}  // namespace
