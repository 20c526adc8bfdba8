// The "3D Viewer" window with the real viewer control on the real VRML engine: what a
// user does (open, pick a world, cancel, type, close, resize) and what values then do
// to the scene, seen through the calls that reach the control (the trace) and through
// the scene's own fields.
#include "support/Support.h"

#include "platform/worldviewer/WorldViewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

using support::label;
using support::run;
using support::stateOf;
using support::takeTrace;

namespace {

class ViewerTest : public ::testing::Test {
protected:
    // The session is shared by the tests of this program, so trace lines and errors left by an
    // earlier one are drained first.
    void SetUp() override {
        support::session();
        takeTrace();
        support::takeErrors();
    }
    void TearDown() override { support::clearNetwork(); }

    // Creates the module, opens its window and answers the file dialog with world. The trace still
    // holds the calls this caused, so a test interested in later ones calls takeTrace first. The
    // reference is good while the module stays in the network.
    JModuleObj& picked(const std::string& name, const std::string& world) {
        run("new " + name);
        run("open " + name);
        run("pick " + name + " " + world);
        return support::session().module(name);
    }
    MarionetteViewerState viewerOf(JModuleObj& module) {
        MarionetteViewerState state{};
        EXPECT_TRUE(support::inspector().viewer(&module, &state));
        return state;
    }
    // The field of a node in the world that module's window shows.
    std::string field(const std::string& name, const char* node, const char* fieldName) {
        // The reference that worldImage hands over is released below once the text is read. The
        // two marker strings keep a missing viewer apart from a missing node or field, and an
        // EXPECT_NE on two missing values fails rather than passing unnoticed.
        IWorldImage* pictures = support::session().worldImage(name);
        if (!pictures) return "<no viewer>";
        std::string text;
        const HRESULT hr = pictures->FieldText(node, fieldName, &text);
        pictures->Release();
        return SUCCEEDED(hr) ? text : "<missing>";
    }
    // What module's viewer shows, as RGBA rows.
    std::vector<std::uint8_t> picture(const std::string& name, int width, int height) {
        // Comes back empty without a viewer, so callers check the size, width * height * 4, before
        // indexing.
        std::vector<std::uint8_t> rgba;
        IWorldImage* pictures = support::session().worldImage(name);
        if (!pictures) return rgba;
        EXPECT_TRUE(SUCCEEDED(pictures->Render(width, height, &rgba)));
        pictures->Release();
        return rgba;
    }
    std::vector<std::string> labels(JModuleObj& module) {
        std::vector<std::string> out;
        for (int n = 0; n < module.inputCount; ++n) out.push_back(label(module, n));
        return out;
    }
};

// One "set_rotation NODE X Y Z ANGLE" line, taken apart.
struct Rotation {
    std::string node;
    float x = 0, y = 0, z = 0, angle = 0;
};
// A line of another kind is reported but still returned, with whatever could be read; the other
// fields keep their zeros.
Rotation parseRotation(const std::string& line) {
    Rotation r;
    std::istringstream in(line);
    std::string word;
    in >> word >> r.node >> r.x >> r.y >> r.z >> r.angle;
    EXPECT_EQ(word, "set_rotation") << line;
    return r;
}

// Inputs come in a fixed order: the joints, then freeze, then the behaviours. Here that makes 3 +
// 1 + 4 = 8, so "behavior 1" is input 4.
TEST_F(ViewerTest, PickingAWorldBindsJointsAndBehaviours) {
    JModuleObj& m = picked("m", "binding/three.wrl");
    const std::vector<std::string> trace = takeTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace[0], "loadWorld " + support::fixture("binding/three.wrl"));
    EXPECT_EQ(labels(m), (std::vector<std::string>{"three j0", "three j1", "three j2", "freeze",
                                                   "behavior 1", "behavior 2", "behavior 3",
                                                   "behavior 4"}));
    const MarionetteState state = stateOf(m);
    EXPECT_EQ(state.jointCount, 3);
    EXPECT_EQ(state.freezePending, 0);
    const MarionetteViewerState viewer = viewerOf(m);
    EXPECT_EQ(viewer.boundJointCount, 3);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(viewer.behaviourBound[i], i < 4 ? 1 : 0) << i;
    EXPECT_EQ(afxdriver::windowText(support::session().windowOf("m")), "3D Viewer");
}

// jointCount counts the described joints and stays 4 although only a0 and a1 are bound: the pass
// met a missing node at joint 2 and gave up on the rest.
TEST_F(ViewerTest, BindingStopsAtTheFirstMissingNode) {
    JModuleObj& m = picked("m", "binding/missing.wrl");
    EXPECT_EQ(stateOf(m).jointCount, 4);
    MarionetteViewerJoint joint{};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(support::inspector().viewerJoint(&m, i, &joint));
        EXPECT_EQ(joint.bound, i < 2 ? 1 : 0) << "joint " << i;
    }
    takeTrace();
    run("send m 0 40000");
    run("send m 3 40000");  // a3 exists in the world, but the pass ended before it
    const std::vector<std::string> trace = takeTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(parseRotation(trace[0]).node, "a0");
    EXPECT_NE(field("m", "a0", "rotation"), field("m", "a3", "rotation"));
}

// Unlike a missing node, an event of the wrong type does not end the pass: joint 1 is skipped and
// joint 2 is still bound.
TEST_F(ViewerTest, AnEventInOfAnotherTypeLeavesOnlyThatJointUnbound) {
    JModuleObj& m = picked("m", "binding/wrongtype.wrl");
    MarionetteViewerJoint joint{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(support::inspector().viewerJoint(&m, i, &joint));
        EXPECT_EQ(joint.bound, i == 1 ? 0 : 1) << "joint " << i;
    }
}

TEST_F(ViewerTest, BehavioursBindUpToTheFirstMissingNode) {
    // A missing node ends the list: gap.wrl gets two behaviour inputs, and the slots after them
    // stay unbound. Without a behaviour there is no freeze input either.
    struct Case {
        const char* world;
        std::vector<std::string> after;  // labels after the joints
        std::vector<int> bound;
    } cases[] = {
        {"binding/gap.wrl", {"freeze", "behavior 1", "behavior 2"}, {1, 1, 0, 0}},
        {"binding/nobehaviour.wrl", {}, {0, 0}},
        // A refused typed query skips that behaviour: its input is still there, so that
        // input jointCount + k always chooses behaviour k - 1.
        {"binding/refused.wrl", {"freeze", "behavior 1", "behavior 2", "behavior 3"}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.world);
        JModuleObj& m = picked("m", c.world);
        const int joints = stateOf(m).jointCount;
        std::vector<std::string> all = labels(m);
        EXPECT_EQ(std::vector<std::string>(all.begin() + joints, all.end()), c.after);
        const MarionetteViewerState viewer = viewerOf(m);
        for (std::size_t i = 0; i < c.bound.size(); ++i)
            EXPECT_EQ(viewer.behaviourBound[i], c.bound[i]) << "behaviour " << i;
        // The next case creates m again, so this one has to go first.
        support::clearNetwork();
    }
}

// The input count goes from 3 + 1 + 4 = 8 to 4 + 1 + 1 = 6 and back to 8. Bindings left over from
// a former world would show as extra inputs or as a turn sent to the wrong node.
TEST_F(ViewerTest, ASecondWorldReplacesEveryBinding) {
    JModuleObj& m = picked("m", "binding/three.wrl");
    run("pick m binding/missing.wrl");
    EXPECT_EQ(labels(m), (std::vector<std::string>{"missing a0", "missing a1", "missing a2",
                                                   "missing a3", "freeze", "behavior 1"}));
    EXPECT_EQ(viewerOf(m).boundJointCount, 4);
    run("pick m binding/three.wrl");
    EXPECT_EQ(m.inputCount, 8) << "the behaviour inputs come back once, not stacked";
    EXPECT_EQ(label(m, 3), "freeze");
    takeTrace();
    run("send m 2 0");
    const std::vector<std::string> trace = takeTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(parseRotation(trace[0]).node, "j2");
}

// The angles that reach the scene for each swing and axis rule.
TEST_F(ViewerTest, ValuesBecomeAnglesByAxisAndSwing) {
    picked("m", "viewer/mapping.wrl");
    // The angle is value / d plus an offset, where d = 20871.337890625 makes 65536 / d = 3.14.
    // Joint 0 is centred: 32768 / d - 1.57 is about 0, and 65535 / d - 1.57 = 1.569952. Joint 3
    // ends at 0 instead, with (0 - 65535) / d = -3.139952 at its start, and joint 4 begins at 0.
    // Joint 5 swings twice as far and joint 6 half as far. The value 100000 shows that input is
    // not clamped: 4.79126 - 1.57 = 3.22126.
    struct Case {
        int joint;
        int value;
        float x, y, z, angle;
    } cases[] = {
        {0, 32768, 1, 0, 0, 0.0f},        {0, 0, 1, 0, 0, -1.57f},
        {0, 65535, 1, 0, 0, 1.569952f},   {0, 32769, 1, 0, 0, 0.0000479f},
        {0, 100000, 1, 0, 0, 3.22126f},   {1, 0, 1, 0, 0, -1.57f},
        {2, 65535, 0, 1, 0, 1.569952f},   {3, 65535, 0, 0, 1, 0.0f},
        {3, 0, 0, 0, 1, -3.139952f},      {4, 0, 1, 0, 0, 0.0f},
        {4, 65535, 1, 0, 0, 3.139952f},   {5, 0, 0, 1, 0, -3.14f},
        {5, 65535, 0, 1, 0, 3.139904f},   {6, 0, 0, 0, 1, -0.785f},
        {6, 65535, 0, 0, 1, 0.784976f},   {7, 0, 1, 0, 0, -3.14f},
        {8, 65535, 1, 0, 0, 0.0f},        {8, 0, 1, 0, 0, -3.139952f},
        {9, 0, 0, 0, 0, -1.57f},          {10, 0, 1, 0, 0, -1.57f},
        {11, 0, 0, 0, 1, -1.57f},         {12, 0, 0, 0, 0, -1.57f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("joint " + std::to_string(c.joint) + " value " + std::to_string(c.value));
        takeTrace();
        run("send m " + std::to_string(c.joint) + " " + std::to_string(c.value));
        const std::vector<std::string> trace = takeTrace();
        ASSERT_EQ(trace.size(), 1u);
        const Rotation r = parseRotation(trace[0]);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.z, c.z);
        // Tight enough to tell neighbouring values apart: one step of value is about 0.0000479 for
        // joint 0 and still 0.000024 for the narrow swing of joint 6.
        EXPECT_NEAR(r.angle, c.angle, 2e-6);
    }
    // Values at the limits of an int give exact, finite angles.
    takeTrace();
    // The difference, -2147549183, does not fit a 32-bit int; wrapped, it would turn positive. The
    // expected angle is about -102894.66, where neighbouring floats are 0.0078 apart, hence the
    // wide tolerance.
    run("send m 3 -2147483648");
    const Rotation low = parseRotation(takeTrace().at(0));
    EXPECT_NEAR(low.angle, (-2147483648.0 - 65535.0) / 20871.337890625, 1e-2);
    // The turn reaches the scene itself.
    run("send m 5 65535");
    const std::string rotation = field("m", "wide", "rotation");
    EXPECT_NE(rotation.find("3.1399"), std::string::npos) << rotation;
}

TEST_F(ViewerTest, ChoiceAndFreezeSendExactlyTheSwitches) {
    picked("m", "binding/three.wrl");
    // The steps build on each other, since the window remembers which behaviour is on. The old one
    // is switched off before the new one goes on, and freeze leaves nothing to switch off, so a
    // second freeze sends nothing.
    struct Step {
        const char* input;
        std::vector<std::string> sent;
    } steps[] = {
        {"\"freeze\"", {}},  // nothing is on yet
        {"\"behavior 2\"", {"set_enabled hb_behavior_1 1"}},
        {"\"behavior 3\"", {"set_enabled hb_behavior_1 0", "set_enabled hb_behavior_2 1"}},
        {"\"behavior 3\"", {"set_enabled hb_behavior_2 1"}},  // again: on again, nothing else
        {"\"behavior 1\"", {"set_enabled hb_behavior_2 0", "set_enabled hb_behavior_0 1"}},
        {"\"freeze\"", {"set_enabled hb_behavior_0 0"}},
        {"\"freeze\"", {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.input);
        takeTrace();
        // Labels such as behavior 2 contain a space, hence the quotes. The value is 0 in each
        // step: arriving at the input is what counts, not the number.
        run(std::string("send m ") + step.input + " 0");
        EXPECT_EQ(takeTrace(), step.sent);
    }
}

TEST_F(ViewerTest, ChoosingABehaviourAdvancesItsAnimation) {
    picked("m", "binding/three.wrl");
    const std::string before = field("m", "j0", "rotation");
    run("send m \"behavior 1\" 0");
    run("advance 0.7");
    EXPECT_NE(field("m", "j0", "rotation"), before);
    run("send m \"freeze\" 0");
    // Read after freezing, so the comparison covers only the second advance.
    const std::string frozen = field("m", "j0", "rotation");
    run("advance 0.5");
    EXPECT_EQ(field("m", "j0", "rotation"), frozen);
}

// A behaviour the world switches off stays off until it is chosen.
TEST_F(ViewerTest, NothingMovesUntilABehaviourIsChosen) {
    picked("m", "binding/three.wrl");
    const std::string before = field("m", "j0", "rotation");
    // The same advance of 0.7 that moves j0 once behavior 1 is chosen must leave it alone here.
    run("advance 0.7");
    EXPECT_EQ(field("m", "j0", "rotation"), before);
}

// Turning the left elbow of the example robot changes the picture only around the
// figure's left arm: on the right half of the picture (the figure faces the viewer) and
// between the shoulders and the knees.
TEST_F(ViewerTest, TurningAJointChangesThePictureWhereTheArmIs) {
    run("new m");
    run("open m");
    run("pick m " + std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl");
    const int w = 320, h = 240;
    const std::vector<std::uint8_t> before = picture("m", w, h);
    run("send m \"robot left elbow\" 20000");
    const std::vector<std::uint8_t> after = picture("m", w, h);
    // Fatal on failure, because the loop below indexes both pictures by these sizes.
    ASSERT_EQ(before.size(), std::size_t(w * h * 4));
    ASSERT_EQ(after.size(), before.size());
    // An empty box: left starts past the picture and right before it, so the first changed pixel
    // sets both. With no change left would still be 320 and pass its check, so changed is tested
    // as well.
    int changed = 0, left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes a pixel, of which alpha is not compared. Pixel (160, 48), for example,
            // begins at (48 * 320 + 160) * 4 = 62080.
            const std::size_t at = std::size_t(y * w + x) * 4;
            if (std::equal(&before[at], &before[at] + 3, &after[at])) continue;
            ++changed;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    EXPECT_GT(changed, 50);
    // At 320 by 240 the change must lie in columns 160 and up and in rows 49 to 191.
    EXPECT_GE(left, w / 2) << "only the figure's left arm moved";
    EXPECT_GT(top, h / 5);
    EXPECT_LT(bottom, h * 4 / 5);
}

TEST_F(ViewerTest, CancellingTheFileDialogChangesNothing) {
    JModuleObj& m = picked("m", "binding/three.wrl");
    const std::vector<std::string> before = labels(m);
    HWND window = support::session().windowOf("m");
    HWND path = afxdriver::childrenOf(window).at(0);
    const std::string shown = afxdriver::windowText(path);
    takeTrace();
    run("pick m cancel");
    EXPECT_TRUE(takeTrace().empty());
    EXPECT_EQ(labels(m), before);
    EXPECT_EQ(afxdriver::windowText(path), shown);
    EXPECT_EQ(viewerOf(m).boundJointCount, 3);
}

TEST_F(ViewerTest, AHiddenWindowStillTurnsJoints) {
    picked("m", "binding/three.wrl");
    HWND window = support::session().windowOf("m");
    // Closing hides the window but destroys nothing, so the viewer goes on receiving values.
    run("close m");
    EXPECT_FALSE(afxdriver::windowVisible(window));
    const std::string before = field("m", "j1", "rotation");
    run("send m 1 60000");
    EXPECT_NE(field("m", "j1", "rotation"), before);
    // Opening again neither shows nor makes a window.
    run("open m");
    EXPECT_FALSE(afxdriver::windowVisible(window));
    EXPECT_EQ(support::session().windowOf("m"), window);
}

// Confirming hides the window but loads no world: the typed path stays in the field while the
// joints and labels remain those of three.wrl.
TEST_F(ViewerTest, TypingAndConfirmingKeepsTheTextAndLoadsNothing) {
    JModuleObj& m = picked("m", "binding/three.wrl");
    takeTrace();
    run("type m \"/somewhere/else.wrl\"");
    run("confirm m");
    EXPECT_TRUE(takeTrace().empty());
    const MarionetteViewerState viewer = viewerOf(m);
    EXPECT_STREQ(viewer.pathText, "/somewhere/else.wrl");
    EXPECT_FALSE(afxdriver::windowVisible(viewer.window));
    EXPECT_EQ(label(m, 0), "three j0");
}

TEST_F(ViewerTest, LayoutFollowsTheWindowsSize) {
    picked("m", "binding/three.wrl");
    HWND window = support::session().windowOf("m");
    const std::vector<HWND> children = afxdriver::childrenOf(window);
    ASSERT_EQ(children.size(), 3u);  // path field, button, viewer: the tab order
    // Controls keep 2 units from the edges and from each other. At 400 by 300 the path field is
    // 398 - 26 = 372 wide and the view 396 by 272. At 20 by 20 the path field would end at 18,
    // left of its start, so its width stops at 0; the view keeps 16 of width and, for the same
    // reason, no height.
    struct Case {
        int w, h;
        CRect path, button, view;
    } cases[] = {
        {400, 300, {26, 2, 398, 24}, {2, 2, 24, 24}, {2, 26, 398, 298}},
        {20, 20, {26, 2, 26, 24}, {2, 2, 24, 24}, {2, 26, 18, 26}},
    };
    for (const Case& c : cases) {
        run("resize m " + std::to_string(c.w) + " " + std::to_string(c.h));
        const CRect path = afxdriver::windowRect(children[0]);
        const CRect button = afxdriver::windowRect(children[1]);
        const CRect view = afxdriver::windowRect(children[2]);
        EXPECT_EQ(path.left, c.path.left);
        EXPECT_EQ(path.Width(), c.path.Width()) << c.w;
        EXPECT_EQ(button.Width(), 22);
        EXPECT_EQ(button.Height(), 22);
        EXPECT_EQ(view.Width(), c.view.Width()) << c.w;
        EXPECT_EQ(view.Height(), c.view.Height()) << c.h;
    }
}

TEST_F(ViewerTest, ACloneCopiesTheInputsAndSharesTheWindow) {
    JModuleObj& m = picked("m", "binding/twelve.wrl");
    run("clone m c");
    JModuleObj& c = support::session().module("c");
    // 12 joints, freeze and 3 behaviours make 16 inputs, so input 12 is freeze and input 15 the
    // last behaviour.
    EXPECT_EQ(c.inputCount, 16);
    EXPECT_EQ(stateOf(c).jointCount, 12);
    EXPECT_EQ(stateOf(c).freezePending, 0);
    EXPECT_EQ(labels(c), labels(m));
    EXPECT_EQ(label(c, 12), "freeze");
    EXPECT_EQ(label(c, 15), "behavior 3");
    EXPECT_EQ(c.inputArea(15).x, m.inputArea(15).x);
    const std::size_t windows = afxdriver::topLevelWindows().size();
    run("open c");
    EXPECT_EQ(afxdriver::topLevelWindows().size(), windows) << "no second window";
    EXPECT_EQ(viewerOf(c).window, viewerOf(m).window);
    takeTrace();
    run("send c 0 1000");
    run("send c \"behavior 3\" 0");
    // One rotation and one switch: nothing was on before, so no behaviour is switched off first.
    EXPECT_EQ(takeTrace().size(), 2u) << "the clone drives the same window";
}

// The window outlives the module that opened it; a clone goes on driving it.
TEST_F(ViewerTest, AWindowNeverReachesAModuleThatIsGone) {
    picked("m", "binding/three.wrl");
    run("clone m c");
    JModuleObj& c = support::session().module("c");
    const MarionetteViewerState shared = viewerOf(c);
    run("delete m");
    EXPECT_EQ(viewerOf(c).module, nullptr);
    takeTrace();
    run("send c 0 10000");
    ASSERT_EQ(takeTrace().size(), 1u);
    // Picking in the window now loads the world, but there is no module to rebuild.
    HWND window = shared.window;
    // The answer is queued before the click because the click itself opens the file dialog and
    // takes it.
    afxdriver::queueFileDialogAnswer(support::fixture("binding/missing.wrl"));
    afxdriver::click(window, 1002);
    const std::vector<std::string> trace = takeTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].rfind("loadWorld", 0), 0u);
    EXPECT_EQ(label(c, 0), "three j0");
}

// A window object goes once no module uses it and its window is gone, whichever comes
// last (an embedding program destroys a deleted module's window); a window that lives on
// keeps its object, as a clone that still uses it does.
TEST_F(ViewerTest, AWindowObjectGoesWithTheLastModuleOnceItsWindowIsGone) {
    struct Case {
        const char* what;
        bool clone;
        bool windowFirst;  // the window destroyed before the modules are deleted
        bool destroyWindow;
        int left;  // window objects left, beyond those before
    } cases[] = {
        {"the module, then its window", false, false, true, 0},
        {"the window, then its module", false, true, true, 0},
        {"the module and a clone, then the window", true, false, true, 0},
        {"the window, then the module and its clone", true, true, true, 0},
        {"the module, its window left shown", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Windows of earlier tests or cases may still be counted, and the last case leaves one
        // behind, so the checks are relative.
        const int before = support::inspector().windowObjects();
        picked("m", "binding/three.wrl");
        if (c.clone) run("clone m c");
        HWND window = support::session().windowOf("m");
        ASSERT_TRUE(window);
        EXPECT_EQ(support::inspector().windowObjects(), before + 1);
        // Looks the object up by its handle when called, because it may be gone by then; for a
        // window without an object nothing is done.
        const auto destroy = [&] {
            if (CWnd* object = CWnd::FromHandle(window)) object->DestroyWindow();
        };
        if (c.windowFirst && c.destroyWindow) destroy();
        if (c.clone) {
            run("delete c");
            EXPECT_EQ(support::inspector().windowObjects(), before + 1) << "the module still uses it";
        }
        run("delete m");
        if (!c.windowFirst && c.destroyWindow) {
            EXPECT_EQ(support::inspector().windowObjects(), before + 1) << "its window lives";
            destroy();
        }
        EXPECT_EQ(support::inspector().windowObjects(), before + c.left);
        // Deleting modules does not destroy the window itself; it is gone only where this case
        // destroyed it.
        EXPECT_EQ(afxdriver::isWindow(window), !c.destroyWindow);
        support::clearNetwork();
    }
}

// Picking a world changes the module's inputs; the host drops links to inputs that are
// gone and keeps the others.
TEST_F(ViewerTest, LinksToInputsThatAreGoneAreDropped) {
    run("new m");
    run("open m");
    run("send m 40 1");  // a link from a value source into placeholder 40
    run("send m 2 1");
    auto linksInto = [](JModuleObj& m) {
        std::vector<int> ports;
        for (const auto& link : support::session().network().links())
            if (link->to == &m) ports.push_back(link->toPort);
        return ports;
    };
    JModuleObj& m = support::session().module("m");
    EXPECT_EQ(linksInto(m), (std::vector<int>{40, 2}));
    // The 8 inputs are ports 0 to 7, so the link to 40 goes and the one to 2 stays. Port 7 exists
    // but was never linked, which makes it the vacant one to compare with.
    run("pick m binding/three.wrl");  // 8 inputs now
    EXPECT_EQ(linksInto(m), (std::vector<int>{2}));
    EXPECT_FALSE(m.inputVacant(2));
    EXPECT_TRUE(m.inputVacant(7));
}

TEST_F(ViewerTest, OpenWithoutAnActiveWindowDoesNothingUntilThereIsOne) {
    CWnd& host = support::session().mainWindow();
    // Hiding them leaves no window active, and a viewer window needs one as its owner: the first
    // open therefore creates nothing.
    for (HWND window : afxdriver::topLevelWindows())  // earlier tests' windows too
        if (CWnd* object = CWnd::FromHandle(window)) object->ShowWindow(SW_HIDE);
    ASSERT_EQ(afxdriver::activeWindow(), nullptr);
    run("new m");
    run("open m");
    JModuleObj& m = support::session().module("m");
    EXPECT_EQ(stateOf(m).viewer, nullptr);
    host.ShowWindow(SW_SHOWNORMAL);
    host.SetActiveWindow();
    run("open m");
    ASSERT_NE(stateOf(m).viewer, nullptr);
    HWND window = support::session().windowOf("m");
    EXPECT_TRUE(afxdriver::windowVisible(window));
    EXPECT_EQ(afxdriver::ownerOf(window), host.GetSafeHwnd());
    EXPECT_EQ(afxdriver::activeWindow(), window);
}

TEST_F(ViewerTest, ValuesBeforeAWindowOrAWorldAreDropped) {
    run("new m");
    takeTrace();
    run("send m 0 1000");  // no window: input 0 is "freeze" of a module without joints
    run("open m");
    // Now there is a window, but no world, so no joint is bound to a node.
    run("send m 1 1000");
    EXPECT_TRUE(takeTrace().empty());
}

TEST_F(ViewerTest, AWorldThatCantBeReadIsReportedAndChangesNothing) {
    JModuleObj& m = picked("m", "binding/three.wrl");
    support::TempDir dir;
    // The world ends with its braces open, while the description beside it does name a joint. Had
    // that been read, label 0 would no longer be three j0.
    dir.write("broken.wrl", "#VRML V2.0 utf8\nTransform { children [ Shape { geometry Box {");
    dir.write("broken.xml", "<?xml?>\n<humanoid>\n<j><name>x</name><defname>x</defname></j>\n</humanoid>\n");
    takeTrace();
    run("pick m " + dir.path("broken.wrl"));
    const std::vector<std::string> trace = takeTrace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "loadWorld " + dir.path("broken.wrl"));
    EXPECT_EQ(trace.back().rfind("message \"", 0), 0u) << trace.back();
    EXPECT_EQ(label(m, 0), "three j0") << "the flow ended before the description was read";
    HWND path = afxdriver::childrenOf(support::session().windowOf("m")).at(0);
    // The path field does change: it shows the file that was picked, although the former world's
    // inputs stay.
    EXPECT_EQ(afxdriver::windowText(path), dir.path("broken.wrl"));
}

}  // namespace
