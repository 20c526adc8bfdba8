// A take on a transport, in a real session with the robot: values given at their times by
// a clock the test moves (no waiting), pause, stop, a loop of a range played twice, and a
// seek anywhere that gives the picture a replay from the start to there gives.
#include "host/takes/Player.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string robot = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";

// 1.5 s: values at 0 (two), 0.2, 0.55, 1.05 (a behaviour on and off between), the end at 1.5.
const char* const takeText =
    "# a take\ntake\nnew m\nopen m\npick m ROBOT\n"
    "send m robot_body 30000\nsend m robot_neck 20000\n"
    "advance 0.2\nsend m robot_body 40000\nadvance 0.35\nsend m robot_neck 1000\n"
    "advance 0.5\nsend m robot_left_elbow 50000\nadvance 0.45\n";

struct Value {
    double at;  // the clock when it was given
    int input, value;
    bool operator==(const Value& o) const { return std::tie(at, input, value) == std::tie(o.at, o.input, o.value); }
};

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        support::clearNetwork();
        std::string text = takeText;
        text.replace(text.find("ROBOT"), 5, robot);
        take = dir.write("take.session", text);
        player = std::make_unique<TakePlayer>(support::session(), take, errors, [this] { return now; });
        player->makeNetwork();
        listening = std::make_unique<ValueListening>(support::session(), [this](const std::string&, int input, int value) {
            given.push_back({now, input, value});
        });
    }
    void TearDown() override {
        listening.reset();
        player.reset();
        support::clearNetwork();
    }
    // Ticks every 10 ms of the clock up to `until`.
    void runTo(double until) {
        for (; now < until - 1e-9; now += 0.01) player->tick();
        now = until;
        player->tick();
    }
    int index(const char* label) { return support::session().inputIndex(support::session().module("m"), label); }
    std::string picture(const std::string& name) {
        const std::string file = dir.path(name);
        support::session().snapshot("m", file, 96, 72);
        return support::readFile(file);
    }

    support::TempDir dir;
    std::string take;
    std::ostringstream errors;
    double now = 100;
    std::unique_ptr<TakePlayer> player;
    std::unique_ptr<ValueListening> listening;
    std::vector<Value> given;
};

TEST_F(Player, ValuesComeAtTheirTimesAndTheEndPausesThere) {
    EXPECT_EQ(player->length(), 1500000000);
    EXPECT_EQ(player->state(), TakePlayer::State::stopped);
    double ended = -2;
    player->onEnd([&](double wall) { ended = wall; });
    player->play();
    runTo(101.6);
    const int body = index("robot_body"), neck = index("robot_neck"), elbow = index("robot_left_elbow");
    // The state at 0: the elbow, which the take gives nothing yet, where it stood before
    // (its angle 0), then the take's values at 0; then each at the first tick at or after
    // its time (ticks 10 ms apart).
    ASSERT_EQ(given.size(), 6u);
    EXPECT_EQ(given[0], (Value{100, elbow, 65535}));
    given.erase(given.begin());
    EXPECT_EQ(given[0], (Value{100, body, 30000}));
    EXPECT_EQ(given[1], (Value{100, neck, 20000}));
    EXPECT_NEAR(given[2].at, 100.2, 0.0101);
    EXPECT_EQ(given[2].value, 40000);
    EXPECT_NEAR(given[3].at, 100.55, 0.0101);
    EXPECT_NEAR(given[4].at, 101.05, 0.0101);
    EXPECT_EQ(given[4].input, elbow);
    EXPECT_EQ(player->state(), TakePlayer::State::paused);
    EXPECT_EQ(player->position(), player->length());
    EXPECT_EQ(player->passes(), 1u);
    EXPECT_NEAR(ended, 1.5, 0.0101) << "the pass took its length";
    EXPECT_EQ(errors.str(), "");
}

TEST_F(Player, PauseHoldsTheTimeAndStopGoesBackToTheStartsState) {
    player->play();
    runTo(100.3);
    player->pause();
    const std::int64_t held = player->position();
    EXPECT_EQ(held, 300000000);
    const std::size_t before = given.size();
    runTo(105);  // paused: nothing moves
    EXPECT_EQ(player->position(), held);
    EXPECT_EQ(given.size(), before);
    player->play();
    runTo(105.26);  // 0.3 + 0.26 s: the neck's 1000 at 0.55 has come
    EXPECT_EQ(given.back().value, 1000);
    EXPECT_EQ(player->position(), 560000000);
    given.clear();
    player->stop();
    EXPECT_EQ(player->state(), TakePlayer::State::stopped);
    EXPECT_EQ(player->position(), 0);
    // The state at 0 given again, in the order its values came.
    EXPECT_EQ(given, (std::vector<Value>{
                         {now, index("robot_left_elbow"), 65535}, {now, index("robot_body"), 30000}, {now, index("robot_neck"), 20000}}));
    player->toggle();
    EXPECT_TRUE(player->playing());
}

TEST_F(Player, ALoopOfARangePlaysItAgainFromItsStartsState) {
    player->setRange(500000000, 1200000000);  // 0.5 .. 1.2: the neck's 1000 and the elbow's 50000 in it
    player->setLoop(true);
    std::vector<double> passes;
    player->onEnd([&](double wall) { passes.push_back(wall); });
    player->play();
    runTo(100 + 0.7 * 2 + 0.05);
    EXPECT_EQ(player->passes(), 2u);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_NEAR(passes[0], 0.7, 0.0101);
    EXPECT_NEAR(passes[1], 0.7, 1e-6) << "a loop's pass starts where the last ended, to the nanosecond";
    std::vector<int> values;
    for (const Value& v : given) values.push_back(v.value);
    // Each pass: the state at 0.5 (the elbow's angle 0; neck 20000, body 40000 in the order they came), then
    // 1000 at 0.55, 50000 at 1.05; the third pass has begun.
    EXPECT_EQ(values, (std::vector<int>{65535, 20000, 40000, 1000, 50000, 65535, 20000, 40000, 1000, 50000, 65535, 20000, 40000, 1000}));
    EXPECT_TRUE(player->playing());
    EXPECT_GE(player->position(), 500000000);
    EXPECT_LT(player->position(), 1200000000);
    EXPECT_THROW(player->setRange(1000, 1000), SessionError);
}

TEST_F(Player, ASeekGivesThePictureAReplayFromTheStartGives) {
    player->seek(0);  // the player knows where the inputs stood before the take
    // Replays from the start by hand, to three times, each picture kept.
    const std::vector<std::pair<std::int64_t, const char*>> times{
        {100000000, "send m robot_body 30000\nsend m robot_neck 20000\n"},
        {600000000, "send m robot_body 40000\nsend m robot_neck 1000\n"},
        {1500000000, "send m robot_left_elbow 50000\n"}};
    std::vector<std::string> replayed;
    support::run("send m robot_left_elbow 65535");
    for (const auto& [t, sends] : times) {
        std::istringstream lines(sends);
        for (std::string line; std::getline(lines, line);) support::run(line);
        replayed.push_back(picture("replay-" + std::to_string(t) + ".png"));
    }
    EXPECT_NE(replayed[0], replayed[2]);
    // Sought in the order last, first, middle: each shows the replay's picture.
    for (const std::size_t i : {std::size_t{2}, std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(i);
        player->seek(times[i].first);
        EXPECT_EQ(player->position(), times[i].first);
        EXPECT_EQ(player->state(), TakePlayer::State::paused);
        EXPECT_TRUE(picture("seek.png") == replayed[i]) << "at " << times[i].first;
    }
    // Beyond the take is its end.
    player->seek(99000000000);
    EXPECT_EQ(player->position(), player->length());
}

TEST_F(Player, AnInputTheNetworkLacksIsSaidOnceAndPassedOver) {
    support::clearNetwork();  // another network: the take's module is not in it
    support::run("new n");
    player->play();
    runTo(102);
    EXPECT_TRUE(given.empty());
    const std::string said = errors.str();
    EXPECT_NE(said.find("the values of 'm robot_body' are passed over: there is no module 'm'"), std::string::npos) << said;
    const std::string robotBody = "'m robot_body' are passed over";
    EXPECT_EQ(said.find(robotBody, said.find(robotBody) + 1), std::string::npos) << "once:\n" << said;
}

TEST(PlayerErrors, ABadTakeIsNamedWithItsLine) {
    support::TempDir dir;
    std::ostringstream err;
    const std::string bad = dir.write("bad.session", "take\nnew m\nadvance x\n");
    try {
        TakePlayer player(support::session(), bad, err);
        FAIL();
    } catch (const SessionError& e) {
        EXPECT_EQ(std::string(e.what()), bad + ":3: expected a number of seconds (0 or more), found 'x'");
    }
    const std::string writes = dir.write("writes.session", "take\nsave net.txt\nsend m 0 1\n");
    TakePlayer player(support::session(), writes, err);
    try {
        player.makeNetwork();
        FAIL();
    } catch (const SessionError& e) {
        EXPECT_NE(std::string(e.what()).find(writes + ":2: 'save' before the take's first value"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(TakePlayer(support::session(), dir.path("none.session"), err), SessionError);
    EXPECT_EQ(sceneTimeText(61250000000), "1:01.250");
}

}  // namespace
