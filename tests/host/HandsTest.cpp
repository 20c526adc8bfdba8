// Hands over behaviours: a joint moved by hand holds against a running behaviour while
// the rule says so, and Rest stops the behaviours and stands the figure at rest. Pictures
// of the real world process show it: the raised arm's region over several frames.
#include "support/Support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int width = 320, height = 240;
// A rectangle in picture pixels. Its right and bottom edges are exclusive: `arm` covers x 175 to
// 229 and y 30 to 89, 3300 pixels in all, so a threshold of 300 is about a tenth of it.
struct Box {
    int x, y, w, h;
};
constexpr Box arm{175, 30, 55, 60};   // where the raised left arm is
constexpr Box legs{130, 120, 60, 90};

std::vector<std::uint8_t> picture() {
    const ComRef<IWorldImage> image(support::session().worldImage("m"));
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(image && SUCCEEDED(image->Render(width, height, &rgba)));
    return rgba;
}

// How many pixels of box differ between two pictures.
int differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, Box box) {
    // Both pictures must be whole, 320 * 240 * 4 = 307200 bytes. The -1 fails the checks for 0 as
    // well as those for "more than", so a failed render can't pass for an unchanged picture.
    if (a.size() != b.size() || a.size() != std::size_t{width * height * 4}) return -1;
    int n = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
        for (int x = box.x; x < box.x + box.w; ++x) {
            // Rows follow one another with four bytes a pixel: (175, 30) starts at (30 * 320 +
            // 175) * 4 = 39100.
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
            // A pixel counts once however many of its colours differ. Alpha isn't compared.
            n += a[at] != b[at] || a[at + 1] != b[at + 1] || a[at + 2] != b[at + 2];
        }
    return n;
}
constexpr Box all{0, 0, width, height};

// Each test sets a rule with `hands`, starts the walk, moves the shoulder by hand, then advances
// the session's clock and compares pictures. `atRest` is taken before any of that, as the measure
// of a figure nothing has moved.
class Hands : public ::testing::Test {
protected:
    void SetUp() override {
        support::clearNetwork();
        support::run("new m");
        support::run("open m");
        support::run("pick m " + std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl");
        atRest = picture();
    }
    void TearDown() override {
        // The rule is reset apart from the network, so that one test's rule doesn't carry over
        // into the next.
        worldviewer::setHands({});
        support::clearNetwork();
    }
    std::vector<std::uint8_t> atRest;
};

TEST_F(Hands, EachRuleDecidesWhoWinsTheShoulderOfAWalkingFigure) {
    struct Case {
        const char* rule;
        std::vector<bool> held;  // at 0.3, 0.6, 0.9 and 1.5 s after the hand's value
    } cases[] = {
        {"hold", {true, true, true, true}},
        {"off", {false, false, false, false}},  // whichever came last: the walk
        {"0.7", {true, true, false, false}},    // let go 0.7 s after its last value
    };
    for (const Case& c : cases) {
        // The fixture has already run this once; running it again gives each rule a new figure and
        // a new rest picture, free of the previous rule's walk.
        SetUp();
        support::run(std::string("hands ") + c.rule);
        support::run("send m \"behavior 2\" 1");  // the walk
        // Sent after the walk is switched on, so that the hand has the last word at the start
        // under every rule, and `raised` shows the arm up.
        support::run("send m 4 57261");           // the left shoulder raised by hand
        const std::vector<std::uint8_t> raised = picture();
        ASSERT_GT(differing(raised, atRest, arm), 300) << c.rule;
        std::vector<std::uint8_t> last = raised;
        double now = 0;
        const double times[] = {0.3, 0.6, 0.9, 1.5};
        for (std::size_t i = 0; i < 4; ++i) {
            // `advance` takes a step, while `times` counts from the hand's value, so the steps are
            // 0.3, 0.3, 0.3 and 0.6. With the rule "0.7" the first two frames fall before the
            // release and the last two after it.
            support::session().advance(times[i] - now);
            now = times[i];
            const std::vector<std::uint8_t> frame = picture();
            if (c.held[i])
                EXPECT_EQ(differing(frame, raised, arm), 0) << c.rule << " at " << now;
            else
                EXPECT_GT(differing(frame, raised, arm), 300) << c.rule << " at " << now;
            // Compared with the previous frame, not with `raised`: the legs must move in every
            // step, which shows that a still arm is held and not merely part of a stopped figure.
            EXPECT_GT(differing(frame, last, legs), 100) << c.rule << ": the walk goes on at " << now;
            last = frame;
        }
        support::run("send m freeze 1");
    }
}

TEST_F(Hands, RestStopsAWalkAndStandsTheFigureAtRestUnderEveryRule) {
    for (const char* rule : {"hold", "off", "0.2"}) {
        SetUp();
        support::run(std::string("hands ") + rule);
        support::run("send m \"behavior 2\" 1");
        support::run("send m 4 57261");
        // Under "0.2" the hand's hold has run out by now, while under "hold" it still stands, so
        // Rest is tried in both states.
        support::session().advance(0.45);  // mid-stride
        ASSERT_GT(differing(picture(), atRest, all), 500) << rule;
        support::run("rest m");
        // Several frames, 0.75 s in all, since a behaviour still running would show only as time
        // passes.
        for (int i = 0; i < 3; ++i) {
            support::session().advance(0.25);
            EXPECT_EQ(differing(picture(), atRest, all), 0) << rule << ", " << i;
        }
        // A behaviour switched on again moves what Rest let go of.
        support::run("send m \"behavior 2\" 1");
        support::session().advance(0.3);
        EXPECT_GT(differing(picture(), atRest, all), 500) << rule;
        support::run("send m freeze 1");
    }
}

TEST_F(Hands, ReleaseGivesTheJointBackToTheBehaviourAtItsNextEvent) {
    support::run("hands hold");
    support::run("send m \"behavior 2\" 1");
    support::run("send m 4 57261");
    support::session().advance(0.3);
    const std::vector<std::uint8_t> held = picture();
    // Releasing draws nothing new by itself: the arm stays until the walk's next event moves it,
    // so the picture is compared once before time advances and once after.
    support::run("release m");
    EXPECT_EQ(differing(picture(), held, arm), 0) << "where the hand left it, until the next event";
    support::session().advance(0.1);
    EXPECT_GT(differing(picture(), held, arm), 300) << "the walk has the arm again";
    support::run("send m freeze 1");
}

TEST_F(Hands, ABadRuleOrAFigureWithoutAWorldIsSaidSo) {
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {
        {"hands sideways", "hands are `hold`, `off` or a number of seconds above 0, not 'sideways'"},
        {"hands 0", "hands are `hold`, `off` or a number of seconds above 0, not '0'"},
        {"hands -1", "hands are `hold`, `off` or a number of seconds above 0, not '-1'"},
        {"hands nan", "hands are `hold`, `off` or a number of seconds above 0, not 'nan'"},
        {"release nobody", "no module named 'nobody'"},
        {"release bare", "'bare' has no world to let go of"},
    };
    support::run("new bare");
    // 'nobody' is no module at all, while 'bare' is a module without a world; the two are refused
    // in different words.
    for (const Case& c : cases) EXPECT_EQ(support::refusal(c.line), c.says) << c.line;
    // A rule read and written again gives the same word, for a number as for the two names.
    EXPECT_EQ(handsWord(parseHands("2.5")), "2.5");
    EXPECT_EQ(handsWord(parseHands("hold")), "hold");
    EXPECT_EQ(handsWord(parseHands("off")), "off");
}

}  // namespace
