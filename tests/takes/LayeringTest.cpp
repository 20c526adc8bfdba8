// A layer recorded over a take as it plays, in a real session with the robot and a clock
// the test moves: the player gives the layered joints nothing meanwhile, tells its own
// values from the hand's, and plays the layered take on from where it stands.
#include "host/takes/Layering.h"
#include "host/takes/Player.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string robot = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";
constexpr std::int64_t ms = 1000000;

// The neck and the body, a value each every 100 ms for 2 s.
std::string neckAndBody() {
    std::string text = "# a take\ntake\nnew m\nopen m\npick m " + robot + "\n";
    for (int k = 0; k < 20; ++k)
        text += "send m robot_neck " + std::to_string(30000 + 100 * k) + "\nsend m robot_body " +
                std::to_string(20000 + 100 * k) + "\nadvance 0.1\n";
    return text;
}

struct Heard {
    int input, value;
    bool take;  // given by the player
};

class Layering : public ::testing::Test {
protected:
    void SetUp() override {
        support::clearNetwork();
        text = neckAndBody();
        take = dir.write("take.session", text);
        player = std::make_unique<TakePlayer>(support::session(), take, errors, [this] { return now; });
        player->makeNetwork();
        listening = std::make_unique<ValueListening>(support::session(), [this](const std::string&, int input, int value) {
            heard.push_back({input, value, player->delivering()});
        });
    }
    void TearDown() override {
        listening.reset();
        player.reset();
        support::clearNetwork();
    }
    void at(double seconds) {
        now = seconds;
        player->tick();
    }
    support::TempDir dir;
    std::string text, take;
    std::ostringstream errors;
    double now = 0;
    std::unique_ptr<TakePlayer> player;
    std::unique_ptr<ValueListening> listening;
    std::vector<Heard> heard;
};

TEST_F(Layering, TheNeckChosenFollowsTheHandAloneAndTheTakePlaysOnLayered) {
    player->play();
    at(0.5);
    LayerRecorder layer(support::session(), *player, {{"m", 2}});
    heard.clear();
    at(0.75);
    support::session().send("m", 2, 111);  // the hand
    support::session().send("m", 0, 222);  // a joint not chosen: not in the layer
    at(1.25);
    support::session().send("m", 2, 333);
    at(1.5);
    // Meanwhile the take gave the body, never the neck; its own values are told as such.
    int neckFromTake = 0, bodyFromTake = 0;
    for (const Heard& h : heard) {
        neckFromTake += h.input == 2 && h.take;
        bodyFromTake += h.input == 0 && h.take;
        if (!h.take) {
            EXPECT_TRUE(h.value == 111 || h.value == 222 || h.value == 333) << h.value;
        }
    }
    EXPECT_EQ(neckFromTake, 0);
    EXPECT_EQ(bodyFromTake, 10);
    const std::string layered = layer.finish(text);
    EXPECT_EQ(layer.from(), 500 * ms);
    EXPECT_EQ(layer.to(), 1500 * ms);
    EXPECT_NE(layered.find("\n# Layered by the desktop: robot_neck from 0:00.500 to 0:01.500.\n"), std::string::npos);
    // The hand's values at their times, the take's neck from 1.5 s on, the body as it was.
    const TakeLanes lanes = takeLanes(layered);
    ASSERT_EQ(lanes.lanes.size(), 2u);
    EXPECT_EQ(lanes.lanes[0].input, "robot_neck");
    std::vector<std::pair<std::int64_t, int>> neck;
    for (std::size_t i = 0; i < lanes.lanes[0].times.size(); ++i)
        if (lanes.lanes[0].times[i] >= 400 * ms && lanes.lanes[0].times[i] <= 1600 * ms)
            neck.push_back({lanes.lanes[0].times[i], lanes.lanes[0].values[i]});
    EXPECT_EQ(neck, (std::vector<std::pair<std::int64_t, int>>{
                        {400 * ms, 30400}, {750 * ms, 111}, {1250 * ms, 333}, {1500 * ms, 31500}, {1600 * ms, 31600}}));
    EXPECT_EQ(lanes.lanes[1].times, takeLanes(text).lanes[1].times);
    EXPECT_EQ(lanes.lanes[1].values, takeLanes(text).lanes[1].values);

    // Written and read again: the player goes on from where it is, with the neck again,
    // at once: the take's value at 1.5 s, which the layer kept from it meanwhile.
    support::writeFile(take, layered);
    player->reread();
    EXPECT_EQ(player->position(), 1500 * ms);
    heard.clear();
    player->restate([](const std::string&, int input) { return input == 2; });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].value, 31500);
    EXPECT_TRUE(heard[0].take);
    heard.clear();
    at(1.65);
    ASSERT_EQ(heard.size(), 2u);  // 1.6 s: the neck and the body
    EXPECT_EQ(heard[0].input, 2);
    EXPECT_EQ(heard[0].value, 31600);
    EXPECT_TRUE(heard[0].take);
}

TEST_F(Layering, EveryJointTheHandTouchesIsLayeredFromItsTouchAndAPauseEndsTheSpan) {
    player->play();
    at(0.2);
    LayerRecorder layer(support::session(), *player, {});
    EXPECT_TRUE(layer.wholeTake());
    at(0.45);
    support::session().send("m", 0, 1234);  // the body, touched: the take gives it nothing from now on
    support::session().send("m", 18, 1);    // a behaviour is not a joint: not layered
    heard.clear();
    at(0.7);
    for (const Heard& h : heard) EXPECT_NE(h.input, 0) << "the body stays the hand's";
    player->pause();
    layer.tick();
    EXPECT_TRUE(layer.ended());
    at(1.5);  // paused: the span ended at 0.7 s
    const std::string layered = layer.finish(text);
    EXPECT_EQ(layer.to(), 700 * ms);
    EXPECT_EQ(layer.joints(), (std::set<LayerRecorder::Joint>{{"m", 0}}));
    EXPECT_NE(layered.find("send m robot_body 1234\n"), std::string::npos);
    // From its touch: before it the body is the take's.
    EXPECT_NE(layered.find("send m robot_body 20300\n"), std::string::npos);
    EXPECT_EQ(layered.find("send m robot_body 20500\n"), std::string::npos);
    EXPECT_EQ(layered.find("send m behavior_2 1\n"), std::string::npos);
}

// The neck's lane of a take, (ms, value).
std::vector<std::pair<std::int64_t, int>> neckOf(const std::string& text) {
    std::vector<std::pair<std::int64_t, int>> neck;
    for (const TakeLanes::Lane& lane : takeLanes(text).lanes)
        if (lane.input == "robot_neck")
            for (std::size_t i = 0; i < lane.times.size(); ++i) neck.push_back({lane.times[i] / ms, lane.values[i]});
    return neck;
}

// The take's own neck values from..to ms (each 100 ms).
std::vector<std::pair<std::int64_t, int>> takesNeck(int from, int to) {
    std::vector<std::pair<std::int64_t, int>> neck;
    for (int t = from; t <= to; t += 100) neck.push_back({t, 30000 + t});
    return neck;
}

// Recording goes on through the loop's wrap; each pass writes the hand over the span it
// covered, the later winning where two overlap, and the take ends on the hand's value.
TEST_F(Layering, ALayerGoesOnThroughTheLoopsWrapAndTheLaterPassWins) {
    struct Case {
        const char* what;
        double stop;  // the clock, when the layer stops (the second pass)
        std::vector<std::pair<std::int64_t, int>> neck;
    };
    std::vector<std::pair<std::int64_t, int>> apart{{0, 111}, {100, 222}, {400, 333}, {600, 30600}};
    for (const auto& value : takesNeck(700, 1400)) apart.push_back(value);
    apart.push_back({1700, 111});
    const std::vector<std::pair<std::int64_t, int>> over{{0, 111}, {100, 222}, {400, 333}, {1800, 111}};
    const Case cases[] = {
        {"the second pass stops before the first began: both kept, the take's neck between them", 2.6, apart},
        {"the second pass runs over the first's start: the later wins there, the first's value after", 3.8, over},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player->stop();
        player->setLoop(true);
        now = 10;  // a fresh pass of the clock
        player->play();
        at(11.5);
        LayerRecorder layer(support::session(), *player, {{"m", 2}});
        at(11.7);
        support::session().send("m", 2, 111);  // the hand
        at(12.1);                              // the loop's wrap: 0.1 s of the take
        support::session().send("m", 2, 222);
        at(12.4);
        support::session().send("m", 2, 333);
        at(10 + c.stop);
        layer.tick();
        EXPECT_FALSE(layer.ended());
        EXPECT_EQ(layer.passes(), 2u);
        EXPECT_EQ(layer.length(), 500 * ms + static_cast<std::int64_t>((c.stop - 2) * 1000 + 0.5) * ms);
        const std::string layered = layer.finish(text);
        EXPECT_NE(layered.find(" in 2 passes of the loop.\n"), std::string::npos);
        EXPECT_EQ(neckOf(layered), c.neck);
        const TakeLanes lanes = takeLanes(layered), was = takeLanes(text);
        ASSERT_EQ(lanes.lanes.size(), 2u);
        EXPECT_EQ(lanes.lanes[0].input, "robot_body");  // now the first to have a value
        EXPECT_EQ(lanes.lanes[0].times, was.lanes[1].times);  // as it was
        EXPECT_EQ(lanes.lanes[0].values, was.lanes[1].values);
    }
    // A seek ends it, where it had come to, loop or not.
    now = 20;
    player->play();
    at(20.3);
    LayerRecorder layer(support::session(), *player, {{"m", 2}});
    at(20.6);
    layer.tick();
    player->seek(100 * ms);
    layer.tick();
    EXPECT_TRUE(layer.ended());
    EXPECT_EQ(layer.passes(), 1u);
}

TEST_F(Layering, ALayerWithNoSpanOrNoJointIsRefused) {
    {
        LayerRecorder layer(support::session(), *player, {{"m", 2}});  // the take is not playing
        EXPECT_THROW(layer.finish(text), SessionError);
    }
    player->play();
    at(0.3);
    LayerRecorder layer(support::session(), *player, {});
    at(0.6);
    try {
        layer.finish(text);
        ADD_FAILURE() << "a layer the hand touched nothing in";
    } catch (const SessionError& e) {
        EXPECT_EQ(std::string(e.what()), "the layer has no joints: the hand touched none");
    }
    // Muted no more: the take gives the neck again.
    heard.clear();
    at(0.75);
    bool neck = false;
    for (const Heard& h : heard) neck = neck || h.input == 2;
    EXPECT_TRUE(neck);
}

}  // namespace
