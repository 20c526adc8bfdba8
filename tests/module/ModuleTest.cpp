// The Marionette module as the host sees it, in the real library loaded by the host's
// loader: registration, construction, cloning, ports and face, saving and reading back.
#include "support/Support.h"

#include "platform/host/JHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

using support::label;
using support::stateOf;

namespace {

// Drives the module through the host's own network: a test makes or loads a module there, acts on
// it, then compares what its ports, its state and the saved text show. Modules come from
// support::newModule, or from loaded, which also gives them a world; stateOf reads a state and the
// inspector reads single joints. The name given at creation is the one the network later finds or
// removes the module by. TearDown clears the network, so a test can use a name such as "m" again.
class ModuleTest : public ::testing::Test {
protected:
    // Called for its effect, the result being dropped: the registration test below goes straight
    // to the registry and never asks for the session itself.
    void SetUp() override { support::session(); }
    void TearDown() override { support::clearNetwork(); }
    JNetwork& network() { return support::session().network(); }
    // The reference stays good only while the module is in the network: after removeModule or
    // TearDown it must not be used.
    JModuleObj& loaded(const std::string& name, const std::string& world) {
        JModuleObj& module = support::newModule(name);
        support::inspector().loadHumanoid(&module, world.c_str());
        return module;
    }
};

TEST_F(ModuleTest, LoadingRegistersOnceOnATemporaryThatIsGone) {
    EXPECT_EQ(JRegistry::instance().registrations("Marionette"), 1);
    const JTypeEntry* entry = JRegistry::instance().find("Marionette");
    ASSERT_NE(entry, nullptr);
    // The registering object is asked about by its address alone. It is gone, so nothing may be
    // read through registeredFrom.
    EXPECT_FALSE(jModuleAlive(entry->registeredFrom));
    // The prototype has to be an object of its own: were it the temporary, the entry would go on
    // holding a destroyed module. The cast lets two pointer types be compared as plain addresses.
    EXPECT_NE(static_cast<const void*>(entry->prototype.get()), entry->registeredFrom);
}

TEST_F(ModuleTest, NewModuleHasFiftyPlaceholdersAndNoOutputs) {
    JModuleObj& module = support::newModule("m");
    const MarionetteState state = stateOf(module);
    EXPECT_STREQ(module.className(), "Marionette");
    EXPECT_EQ(module.inputCount, 50);
    EXPECT_EQ(module.outputCount, 0);
    EXPECT_EQ(state.jointCount, 0);
    // A freeze is pending from the start, before any world is loaded.
    EXPECT_EQ(state.freezePending, 1);
    EXPECT_EQ(state.viewer, nullptr);
    EXPECT_EQ(state.humanoidPath, nullptr);
    // Inputs 0 to 49 are all placeholders on face 1, the top side; the geometry test below shows
    // joints on face 0, the left side.
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(label(module, n), "xx") << n;
        EXPECT_EQ(module.inputFace(n), 1) << n;
        EXPECT_EQ(module.inputType(n), JIntegerData::id) << n;
    }
}

TEST_F(ModuleTest, CloneCopiesTablesAndOutlivesItsSource) {
    JModuleObj& source = loaded("source", support::fixture("module/twelve.wrl"));
    // The clone belongs to the caller and to no network. It is released only after the cast is
    // known to have worked, so a failed assertion still frees it, and before adopt gets it, so
    // that it never has two owners.
    std::unique_ptr<JObject> copyObject(source.clone());
    auto* copy = dynamic_cast<JModuleObj*>(copyObject.get());
    ASSERT_NE(copy, nullptr);
    copyObject.release();
    network().adopt(std::unique_ptr<JModuleObj>(copy), "copy");

    const MarionetteState a = stateOf(source), b = stateOf(*copy);
    EXPECT_STREQ(copy->className(), "Marionette");
    EXPECT_EQ(b.inputCount, 12);
    EXPECT_EQ(b.jointCount, 12);
    EXPECT_EQ(b.freezePending, a.freezePending);
    ASSERT_NE(b.humanoidPath, nullptr);
    EXPECT_STREQ(b.humanoidPath, a.humanoidPath);
    // EXPECT_STREQ compares characters and EXPECT_NE on the pointers compares addresses: the same
    // text, held in two places.
    EXPECT_NE(b.humanoidPath, a.humanoidPath) << "the clone keeps a path of its own";
    for (int i = 0; i < 12; ++i) {
        MarionetteJoint x{}, y{};
        ASSERT_TRUE(support::inspector().joint(&source, i, &x));
        ASSERT_TRUE(support::inspector().joint(copy, i, &y));
        // Here the addresses must be equal. Unlike the path, a joint's texts are not copied, so
        // their lifetime can't hang on one module alone.
        EXPECT_EQ(x.label, y.label) << "the texts are shared";
        EXPECT_EQ(x.defName, y.defName);
        EXPECT_EQ(x.axis, y.axis);
        EXPECT_EQ(x.swing, y.swing);
    }

    // Each survives the other.
    network().removeModule("source");
    MarionetteJoint joint{};
    // With the source removed, the copy's label and defName must still be readable, though both
    // modules pointed at the same texts.
    ASSERT_TRUE(support::inspector().joint(copy, 3, &joint));
    EXPECT_STREQ(joint.label, "twelve left shoulder");
    EXPECT_STREQ(joint.defName, "left_shoulder");
    JModuleObj& again = loaded("again", support::fixture("module/twelve.wrl"));
    std::unique_ptr<JObject> second(again.clone());
    // The other way round: a clone that no network adopted is destroyed first, and the original's
    // last joint, 11 of 0 to 11, must keep its label.
    second.reset();
    ASSERT_TRUE(support::inspector().joint(&again, 11, &joint));
    EXPECT_STREQ(joint.label, "twelve head");
}

// Inputs on the left are joints; everything else stands in a row along the top. What a
// window that draws the module sees: each port straddles its side, inside the module's
// extent, in order and apart, and a link meets the side in the middle of its port.
TEST_F(ModuleTest, PortGeometryFollowsTheSides) {
    JModuleObj& fresh = support::newModule("fresh");
    // Four different numbers, so that a mix-up of x with y or of width with height changes the
    // result.
    fresh.x = 10;
    fresh.y = 20;
    fresh.width = 400;
    fresh.height = 200;
    // A link with no source, built on the stack and never given to the network; it only serves as
    // the argument inputPoint needs.
    JLinkObj nowhere(nullptr, 0, &fresh, 7);
    const JFRect area = fresh.inputArea(7);
    EXPECT_LT(area.y, fresh.y);
    EXPECT_GT(area.y + area.height, fresh.y);
    EXPECT_GE(area.x, fresh.x);
    EXPECT_LE(area.x + area.width, fresh.x + fresh.width);
    const JFPoint point = fresh.inputPoint(7, nowhere);
    EXPECT_DOUBLE_EQ(point.y, fresh.y);
    EXPECT_DOUBLE_EQ(point.x, area.x + area.width / 2);
    EXPECT_LE(fresh.inputArea(6).x + fresh.inputArea(6).width, area.x);  // the row runs left to right

    JModuleObj& joints = loaded("joints", support::fixture("module/twelve.wrl"));
    joints.width = 300;
    joints.height = 400;
    // Holds the lower edge of the port before, beginning at the module's top, so port 0 may not
    // start above the module.
    double below = joints.y;
    for (int n = 0; n < 12; ++n) {
        const JFRect got = joints.inputArea(n);
        EXPECT_LT(got.x, joints.x) << n;
        EXPECT_GT(got.x + got.width, joints.x) << n;
        // Ports may touch; the 1e-9 lets a shared edge differ by floating-point rounding.
        EXPECT_GE(got.y + 1e-9, below) << n;  // below the one before, not over it
        EXPECT_LE(got.y + got.height, joints.y + joints.height) << n;
        below = got.y + got.height;
        EXPECT_EQ(joints.inputFace(n), 0) << n;
        JLinkObj link(nullptr, 0, &joints, n);
        const JFPoint meets = joints.inputPoint(n, link);
        EXPECT_DOUBLE_EQ(meets.x, joints.x) << n;
        EXPECT_DOUBLE_EQ(meets.y, got.y + got.height / 2) << n;
    }
    EXPECT_EQ(label(joints, 0), "twelve hip");
}

TEST_F(ModuleTest, LinksValuesAndFace) {
    JModuleObj& module = support::newModule("m");
    EXPECT_TRUE(module.inputVacant(3));
    JModuleObj* source = network().addModule("JValueSource", "source");
    ASSERT_NE(source, nullptr);
    // Only the linked input stops being vacant: 3 changes, its neighbour 4 does not, and unlinking
    // gives 3 back.
    JLinkObj* link = network().link(source, 0, &module, 3);
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(module.inputVacant(3));
    EXPECT_TRUE(module.inputVacant(4));
    network().unlink(link);
    EXPECT_TRUE(module.inputVacant(3));

    // No output is ever offered as vacant, neither 0 nor 99, which fits a module whose outputCount
    // is 0.
    for (int n : {0, 1, 99}) EXPECT_FALSE(module.outputVacant(n));
    int value = -1;
    // The item refers to the local variable, so what outputAccess writes shows up there: -1
    // becomes 3, even though port 5 is not among the module's outputs.
    JIntegerData item(value);
    JLinkObj any(&module, 5, nullptr, 0);
    module.outputAccess(5, any, item);
    EXPECT_EQ(value, 3);

    JGraphics g;
    module.drawContent(g, 0, 0, 100, 50);
    // The brackets belong to the SVG's tags, so the match is a whole text element reading 3D and
    // not part of a longer one.
    EXPECT_NE(g.svg(100, 50).find(">3D<"), std::string::npos);
}

// ------------------------------------------------------------------ saving

TEST_F(ModuleTest, SavedWorldPathRebuildsTheJointsWhenReadBack) {
    support::TempDir dir;
    const std::string world = support::fixture("module/twelve.wrl");
    loaded("posed", world);
    support::newModule("blank");
    network().save(dir.path("net.txt"));

    // A second network, apart from the session's, so what is found in it can only come from the
    // saved text.
    JNetwork readBack;
    readBack.load(dir.path("net.txt"));
    JModuleObj* posed = readBack.module("posed");
    JModuleObj* blank = readBack.module("blank");
    ASSERT_NE(posed, nullptr);
    ASSERT_NE(blank, nullptr);
    const MarionetteState state = stateOf(*posed);
    ASSERT_NE(state.humanoidPath, nullptr);
    EXPECT_EQ(std::string(state.humanoidPath), world);
    EXPECT_EQ(state.jointCount, 12);
    EXPECT_EQ(posed->inputCount, 12);
    // A count of 12 alone could hide joints in the wrong order; the label at index 4 ties them to
    // the world's own.
    EXPECT_EQ(label(*posed, 4), "twelve left elbow");

    // A module that never had a world writes no path and reads back as it was made.
    const MarionetteState none = stateOf(*blank);
    EXPECT_EQ(none.humanoidPath, nullptr);
    EXPECT_EQ(blank->inputCount, 50);
    EXPECT_EQ(label(*blank, 49), "xx");
}

TEST_F(ModuleTest, ContentWithoutThePathLeavesTheModuleAsItWas) {
    JModuleObj& module = loaded("m", support::fixture("module/three.wrl"));
    JDictionary content;  // what a save without the key gives
    module.readContent(content);
    const MarionetteState state = stateOf(module);
    // The path and the joints part here: reading content without the key clears the path that
    // loading had set, while the three joints and their labels stay.
    EXPECT_EQ(state.humanoidPath, nullptr);
    EXPECT_EQ(state.jointCount, 3);
    EXPECT_EQ(label(module, 1), "three b");
}

TEST_F(ModuleTest, ThePathOutlivesTheDictionaryItWasReadFrom) {
    JModuleObj& module = support::newModule("m");
    {
        // The block ends the dictionary's life before the state is looked at, so a module that
        // kept a pointer into it would be caught.
        JDictionary content;
        content.addObject("humanoidFile", "JString").setText("text", "", 0);
        module.readContent(content);
    }
    // An empty path is read like any other: its description is ".xml", which is absent.
    MarionetteState state = stateOf(module);
    ASSERT_NE(state.humanoidPath, nullptr);
    EXPECT_STREQ(state.humanoidPath, "");
    EXPECT_EQ(module.inputCount, 50);

    const std::string world = support::fixture("module/three.wrl");
    {
        // Read over an earlier path, and again the dictionary is destroyed before writeContent
        // needs the text.
        auto content = std::make_unique<JDictionary>();
        content->addObject("humanoidFile", "JString").setText("text", world.c_str(), world.size());
        module.readContent(*content);
    }
    JOutputStream out;
    module.writeContent(out);
    EXPECT_NE(out.text().find("three.wrl"), std::string::npos);
    // A state is a snapshot whose path pointer dates from when it was taken, so it is taken again
    // after the second read.
    state = stateOf(module);
    EXPECT_EQ(std::string(state.humanoidPath), world);
    EXPECT_EQ(state.jointCount, 3);
}

TEST_F(ModuleTest, PropertiesAreTheBases) {
    JModuleObj& module = support::newModule("m");
    // A plain module outside the network is the yardstick: the lists must agree in length, order
    // and names, so a property added to the module alone fails here.
    JModuleObj base;
    JArray mine = module.getProperties();
    JArray theirs = base.getProperties();
    ASSERT_EQ(mine.size(), theirs.size());
    for (int i = 0; i < mine.size(); ++i) {
        auto* a = dynamic_cast<JProperty*>(mine[i]);
        auto* b = dynamic_cast<JProperty*>(theirs[i]);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->name, b->name);
    }
    JProperty width("width", "321");
    JProperty unknown("colour", "red");
    // Only agreement with the base is asked for, whichever answer it gives for a known or an
    // unknown name; the width of 321 then shows that the text was turned into a number and stored.
    EXPECT_EQ(module.updateProperty(width), base.updateProperty(width));
    EXPECT_EQ(module.updateProperty(unknown), base.updateProperty(unknown));
    EXPECT_DOUBLE_EQ(module.width, 321);
}

}  // namespace
