// Port placement along the sides of a module's rectangle, and the base module's ports.
#include "TestModules.h"

#include <gtest/gtest.h>

namespace {

// Checks where a module places its ports by comparing what the side methods return with numbers
// worked out by hand, within 1e-9. An area method takes a port number, a start, a slot count, the
// fraction of the side where the slots begin, the fraction they cover and a depth; a point method
// takes a link and no depth. The base module's inputs and outputs are then held against the left
// and right sides. The remaining tests turn to copying, property updates and the string and array
// handles.
void expectRect(const JFRect& r, double x, double y, double w, double h, const std::string& what) {
    EXPECT_NEAR(r.x, x, 1e-9) << what;
    EXPECT_NEAR(r.y, y, 1e-9) << what;
    EXPECT_NEAR(r.width, w, 1e-9) << what;
    EXPECT_NEAR(r.height, h, 1e-9) << what;
}

// A module at (10, 20), 160 wide and 200 high.
class Geometry : public ::testing::Test {
protected:
    // The far edges the tests rely on follow from these numbers: right at x = 10 + 160 = 170,
    // bottom at y = 20 + 200 = 220.
    void SetUp() override {
        m.x = 10;
        m.y = 20;
        m.width = 160;
        m.height = 200;
    }
    JModuleObj m;
    // The point methods need a link to refer to; one joined to nothing will do, since the expected
    // points depend on the port alone.
    JLinkObj link{nullptr, 0, nullptr, 0};
};

TEST_F(Geometry, AreasOnTheLeftAndTopForTwelveAndFiftyPorts) {
    // Twelve slots share 0.8 of the 200-pixel left side from 0.1 on: 40 + i * 160/12.
    const double s12 = 200 * 0.8 / 12;
    // The depth straddles the edge, half outside and half inside: x = 10 - 6/2 = 7.
    expectRect(m.leftArea(0, 0, 12, 0.1, 0.8, 6), 7, 40, 6, s12, "left 0 of 12");
    expectRect(m.leftArea(5, 0, 12, 0.1, 0.8, 6), 7, 40 + 5 * s12, 6, s12, "left 5 of 12");
    // The slots end at 0.9 of the side, 20 + 180 = 200, so the last one begins one slot height
    // before that.
    expectRect(m.leftArea(11, 0, 12, 0.1, 0.8, 6), 7, 200 - s12, 6, s12, "left 11 of 12");
    // Fifty slots share 0.8 of the 160-pixel top side: 26 + i * 2.56.
    expectRect(m.topArea(0, 0, 50, 0.1, 0.8, 6), 26, 17, 2.56, 6, "top 0 of 50");
    expectRect(m.topArea(7, 0, 50, 0.1, 0.8, 6), 26 + 7 * 2.56, 17, 2.56, 6, "top 7 of 50");
    // The top slots end at 10 + 0.9 * 160 = 154.
    expectRect(m.topArea(49, 0, 50, 0.1, 0.8, 6), 154 - 2.56, 17, 2.56, 6, "top 49 of 50");
    expectRect(m.leftArea(2, 0, 50, 0.1, 0.8, 6), 7, 40 + 2 * 3.2, 6, 3.2, "left 2 of 50");
    expectRect(m.topArea(3, 0, 12, 0.1, 0.8, 6), 26 + 3 * (128.0 / 12), 17, 128.0 / 12, 6, "top 3 of 12");
    // Right and bottom sides mirror them on the far edges.
    expectRect(m.rightArea(5, 0, 12, 0.1, 0.8, 6), 167, 40 + 5 * s12, 6, s12, "right 5 of 12");
    // The bottom edge is straddled too: 220 - 6/2 = 217, as the right side's 167 is 170 - 3.
    expectRect(m.bottomArea(7, 0, 50, 0.1, 0.8, 6), 26 + 7 * 2.56, 217, 2.56, 6, "bottom 7 of 50");
}

TEST_F(Geometry, StartShiftsTheSlotAndOtherSpansAndDepthsScale) {
    // The start is taken off the port number, so port 5 with start 3 lies in slot 2. A side can
    // thus hold a run of ports that does not begin at port 0.
    const JFRect shifted = m.leftArea(5, 3, 12, 0.1, 0.8, 6);
    const JFRect direct = m.leftArea(2, 0, 12, 0.1, 0.8, 6);
    expectRect(shifted, direct.x, direct.y, direct.width, direct.height, "start 3");
    // The whole side, one port, ten pixels deep.
    expectRect(m.topArea(0, 0, 1, 0, 1, 10), 10, 15, 160, 10, "whole top side");
    // The slots begin at 20 + 0.5 * 200 = 120 and share 100 pixels, 25 each, so slot 1 begins at
    // 145. Depth 2 puts x at 10 - 1 = 9.
    expectRect(m.leftArea(1, 0, 4, 0.5, 0.5, 2), 9, 145, 2, 25, "lower half");
}

TEST_F(Geometry, NoPortsGiveAnEmptyRectangleAtTheMiddleOfTheSide) {
    // A count of zero has no slot height to divide out, and a negative one would turn it upside
    // down. Both give a rectangle without size on the edge itself, so x is 10 here and not the 7
    // that half the depth would make it.
    for (int count : {0, -3}) {
        expectRect(m.leftArea(0, 0, count, 0.1, 0.8, 6), 10, 120, 0, 0, "left");
        expectRect(m.topArea(0, 0, count, 0.1, 0.8, 6), 90, 20, 0, 0, "top");
        expectRect(m.rightArea(0, 0, count, 0.1, 0.8, 6), 170, 120, 0, 0, "right");
        expectRect(m.bottomArea(0, 0, count, 0.1, 0.8, 6), 90, 220, 0, 0, "bottom");
        // The point falls on the same spot as the empty rectangle, so a link still has a place to
        // end.
        const JFPoint p = m.topPoint(0, link, 0, count, 0.1, 0.8);
        EXPECT_DOUBLE_EQ(p.x, 90);
        EXPECT_DOUBLE_EQ(p.y, 20);
    }
}

TEST_F(Geometry, ALinkMeetsEachPortAtTheCentreOfItsArea) {
    using Area = JFRect (JModuleObj::*)(int, int, int, double, double, int);
    using Point = JFPoint (JModuleObj::*)(int, JLinkObj&, int, int, double, double);
    // The four sides share their signatures, so one loop can call them through member pointers.
    const struct {
        const char* side;
        Area area;
        Point point;
    } sides[] = {
        {"left", &JModuleObj::leftArea, &JModuleObj::leftPoint},
        {"top", &JModuleObj::topArea, &JModuleObj::topPoint},
        {"right", &JModuleObj::rightArea, &JModuleObj::rightPoint},
        {"bottom", &JModuleObj::bottomArea, &JModuleObj::bottomPoint},
    };
    for (const auto& side : sides) {
        for (int count : {1, 12, 50}) {
            // Steps of 7 try port 0 of 1, ports 0 and 7 of 12, and 0 to 49 of 50, the last port
            // included.
            for (int n = 0; n < count; n += 7) {
                const JFRect r = (m.*side.area)(n, 0, count, 0.1, 0.8, 6);
                const JFPoint p = (m.*side.point)(n, link, 0, count, 0.1, 0.8);
                const std::string what = std::string(side.side) + " " + std::to_string(n) + " of " +
                                         std::to_string(count);
                // An area is centred on its edge whatever its depth, so its centre lies on the
                // edge. That is why a point needs no depth.
                EXPECT_NEAR(p.x, r.x + r.width / 2, 1e-9) << what;
                EXPECT_NEAR(p.y, r.y + r.height / 2, 1e-9) << what;
            }
        }
    }
}

TEST_F(Geometry, TheBaseModulesInputsAreOnTheLeftAndOutputsOnTheRight) {
    // Setting the counts is enough: the areas, points and tags asked for below follow without a
    // further call.
    m.inputCount = 12;
    m.outputCount = 3;
    for (int n = 0; n < 12; ++n) {
        const JFRect a = m.inputArea(n);
        const JFRect e = m.leftArea(n, 0, 12, 0.1, 0.8, 6);
        expectRect(a, e.x, e.y, e.width, e.height, "input " + std::to_string(n));
        const JFPoint p = m.inputPoint(n, link);
        const JFPoint q = m.leftPoint(n, link, 0, 12, 0.1, 0.8);
        EXPECT_DOUBLE_EQ(p.x, q.x);
        EXPECT_DOUBLE_EQ(p.y, q.y);
        // Faces go by number: 0 goes with the left side here, and 2 with the right side below.
        EXPECT_EQ(m.inputFace(n), 0);
        EXPECT_EQ(m.inputType(n), JIntegerData::id);
    }
    const JFRect o = m.outputArea(2);
    const JFRect e = m.rightArea(2, 0, 3, 0.1, 0.8, 6);
    expectRect(o, e.x, e.y, e.width, e.height, "output 2");
    EXPECT_DOUBLE_EQ(m.outputPoint(2, link).x, 170);
    EXPECT_EQ(m.outputFace(0), 2);
    EXPECT_EQ(m.outputType(0), JIntegerData::id);
    EXPECT_STREQ(m.inputTag(3), "in 3");
    EXPECT_STREQ(m.outputTag(0), "out 0");
}

// A link names its two ends by pointer. A copy that took over the list would claim links that
// still lead to the original, so both the copy constructor and assignment leave it empty.
TEST(ModuleObject, CopiesTakeGeometryAndCountsButNoLinks) {
    JModuleObj m;
    m.x = 1;
    m.y = 2;
    m.width = 3;
    m.height = 4;
    m.inputCount = 5;
    m.outputCount = 6;
    JLinkObj l(&m, 0, &m, 0);
    // Attached by hand, since no network is there to do it.
    m.attachedLinks.push_back(&l);
    JModuleObj copy(m);
    EXPECT_EQ(copy.x, 1);
    EXPECT_EQ(copy.height, 4);
    EXPECT_EQ(copy.inputCount, 5);
    EXPECT_EQ(copy.outputCount, 6);
    EXPECT_TRUE(copy.attachedLinks.empty());
    JModuleObj assigned;
    assigned = m;
    EXPECT_EQ(assigned.width, 3);
    EXPECT_TRUE(assigned.attachedLinks.empty());
}

TEST(ModuleObject, PropertiesAreThePositionAndSize) {
    JModuleObj m;
    m.x = 12.5;
    const JArray list = m.getProperties();
    ASSERT_EQ(list.size(), 4);
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dynamic_cast<JProperty&>(*list[i]).name, names[i]);
    EXPECT_EQ(dynamic_cast<JProperty&>(*list[0]).value, "12.5");
    // One past the end gives null, so a caller may probe an index without checking the size first.
    EXPECT_EQ(list[4], nullptr);

    // The updates run in order on one module, so a refusal must also leave earlier values alone: x
    // stays 30 after "12abc" and "nan". Spaces around a number are accepted, other trailing
    // characters are not, and a position may be negative where a width may not.
    const struct {
        const char* name;
        const char* value;
        bool taken;
    } updates[] = {
        {"x", "30", true},      {"height", " 44.5 ", true}, {"y", "-2", true},
        {"width", "-1", false}, {"x", "12abc", false},      {"y", "", false},
        {"x", "nan", false},    {"colour", "3", false},
    };
    for (const auto& u : updates) {
        JProperty p(u.name, u.value);
        EXPECT_EQ(m.updateProperty(p), u.taken) << u.name << "=" << u.value;
    }
    EXPECT_EQ(m.x, 30);
    EXPECT_EQ(m.y, -2);
    EXPECT_EQ(m.height, 44.5);
    // The width was never set here, so 160 is what a new module starts with.
    EXPECT_EQ(m.width, 160) << "a refused value changes nothing";
}

TEST(Handles, StringsAndArraysShareWhatTheyHold) {
    // A null string and an empty one are different values: null converts to a null pointer, and
    // the two do not compare equal.
    JString none;
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(static_cast<const char*>(none), nullptr);
    EXPECT_EQ(static_cast<const char*>(JString(nullptr, 0)), nullptr);
    char buffer[] = "abc";
    JString s(buffer, 0);
    buffer[0] = 'X';
    EXPECT_STREQ(s, "abc") << "the string holds its own copy";
    JString empty("", 0);
    EXPECT_FALSE(empty.isNull());
    EXPECT_FALSE(empty == none);
    EXPECT_TRUE(JString("abc", 0) == s);
    EXPECT_EQ(JString("abc", 0).hashCode(), s.hashCode());
    // The length is given, so the zero byte counts as content. A comparison that stopped at it
    // would find this equal to "a".
    const JString bytes = JString::fromBytes("a\0b", 3);
    EXPECT_EQ(bytes.length(), 3u);
    EXPECT_FALSE(bytes == JString("a", 0));

    JArray list;
    // Copying an array copies the handle, not the list: what is appended through one shows in the
    // other. sameList asks for that identity, so a separate empty array is not the same list.
    JArray other = list;
    list.append(JString("one", 0));
    EXPECT_TRUE(other.sameList(list));
    EXPECT_EQ(other.size(), 1);
    EXPECT_STREQ(*dynamic_cast<JString*>(other[0]), "one");
    EXPECT_FALSE(JArray().sameList(list));
}

}  // namespace
