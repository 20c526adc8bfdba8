// The control against the real Coin3D engine and real world files, driven as a client
// drives it: dispatch ids and interface queries.
#include "Client.h"

#include <chrono>
#include <cmath>
#include <thread>

using namespace wvtest;
using worldviewer::dispidGetEventIn;
using worldviewer::dispidGetNode;

namespace {

// A factory to offer in registrations that must be refused. The viewers in these tests come from
// worldviewer::createControl.
IUnknown* noControl() { return nullptr; }

TEST(Registration, LoadingTheLibraryRegistersTheClass) {
    // The class id is taken by the time the program runs; registering again changes nothing.
    EXPECT_FALSE(AfxRegisterControlClass(worldviewer::classId, &noControl));
    worldviewer::registerControlClass();
    EXPECT_FALSE(AfxRegisterControlClass(worldviewer::classId, &noControl));
    // The id is kept both as text and as a GUID, and the two must agree.
    EXPECT_EQ(GUID::parse(worldviewer::classIdText), worldviewer::classId);
}

// COM lets a client tell whether two interfaces belong to one object by comparing their IUnknown
// pointers, so the pointers themselves are compared here.
TEST(Objects, ControlAnswersItsInterfacesWithOneIdentity) {
    Viewer viewer;
    auto unknown = query<IUnknown>(viewer.control(), IID_IUnknown);
    auto afx = viewer.afx();
    auto image = viewer.image();
    ASSERT_TRUE(unknown && afx && image);
    // The event-in interfaces belong to the objects that stand for event-ins, so the control must
    // refuse them.
    EXPECT_FALSE(query<IUnknown>(viewer.control(), IID_SFRotationEventIn));
    EXPECT_FALSE(query<IUnknown>(viewer.control(), IID_SFBoolEventIn));
    // Every interface leads back to the same IUnknown.
    EXPECT_EQ(query<IUnknown>(image.get(), IID_IUnknown).get(), unknown.get());
    EXPECT_EQ(query<IUnknown>(afx.get(), IID_IUnknown).get(), unknown.get());
    // This asks for more than COM's identity rule, which covers only IUnknown: the IDispatch
    // pointer must be the same one too.
    EXPECT_EQ(query<IDispatch>(image.get(), IID_IDispatch).get(), viewer.control());
}

TEST(Objects, HandedOutObjectsOutliveTheControlAndItsWorld) {
    // Both are declared outside the block so that they are still held after the Viewer's
    // destructor has released its reference on the control.
    Ref<SFRotationEventIn> arm;
    Ref<IDispatch> browser;
    {
        Viewer viewer;
        ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
        arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
        // The Call is a temporary, so its object is moved out before the Call ends and releases
        // it.
        browser = std::move(viewer.browser().object);
        ASSERT_EQ(viewer.load(world("second.wrl")).hr, S_OK);  // the figure is no longer shown
    }
    // The event-in still holds its scene, the browser its control.
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->setValue(0, 0, 1, 0.5f), S_OK);
    std::string text;
    EXPECT_EQ(arm->getValueText(&text), S_OK);
    expectRotation(text, 0, 0, 1, 0.5f);
    // "other" is a name from the second world, so the browser answers for the world loaded last,
    // though it was obtained before that load.
    Call other = invoke(browser.get(), dispidGetNode, DISPATCH_METHOD, {VARIANT("other")});
    EXPECT_EQ(other.hr, S_OK) << other.error;
}

TEST(Objects, ReferenceCountsAreKept) {
    Viewer viewer;
    Call browser = viewer.browser();
    ASSERT_TRUE(browser.object);
    // A count of 2 here means that the reference in browser.object was the only one before. The
    // Release below must balance the AddRef, because the Ref still releases its own at the end.
    EXPECT_EQ(browser.object->AddRef(), 2u);
    EXPECT_EQ(browser.object->Release(), 1u);
}

// ---------------------------------------------------------------- loading

struct LoadCase {
    const char* file;
    const char* defName;
};

class LoadFormats : public ::testing::TestWithParam<LoadCase> {};

// The path must come back unchanged by two ways, the image interface and the world property. The
// names are looked up as well, since a path alone wouldn't show that the file was read.
TEST_P(LoadFormats, WorldLoadsAndItsNamesAnswer) {
    Viewer viewer;
    const std::string path = world(GetParam().file);
    Call load = viewer.load(path);
    ASSERT_EQ(load.hr, S_OK) << load.error;
    Call node = viewer.node(GetParam().defName);
    EXPECT_EQ(node.hr, S_OK) << node.error;
    EXPECT_TRUE(node.object);
    std::string shown;
    EXPECT_EQ(viewer.image()->WorldPath(&shown), S_OK);
    EXPECT_EQ(shown, path);
    // Reading uses the same id as loading, and only the flag tells them apart.
    Call get = invoke(viewer.control(), worldviewer::dispidWorld, DISPATCH_PROPERTYGET);
    EXPECT_EQ(get.value.stringValue(), path);
}

// One plain file and two compressed ones, with the endings .wrz and .wrl.gz.
INSTANTIATE_TEST_SUITE_P(Files, LoadFormats,
                         ::testing::Values(LoadCase{"figure.wrl", "hip"},
                                           LoadCase{"zipped.wrz", "zipped"},
                                           LoadCase{"gzipped.wrl.gz", "gzipped"}));

struct BadWorld {
    const char* file;
    const char* says;  // part of the error text after "Can't load world 'PATH': "
};

class LoadFailures : public ::testing::TestWithParam<BadWorld> {};

// The figure is loaded first so that there is something to lose: after the failed load both its
// node "hip" and its path must still answer.
TEST_P(LoadFailures, FailWithTheReasonAndKeepThePreviousWorld) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    const std::string path = world(GetParam().file);
    Call load = viewer.load(path);
    EXPECT_EQ(load.hr, DISP_E_EXCEPTION);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
    // path in it must be the one that failed, not the one still shown.
    EXPECT_EQ(load.error.rfind("Can't load world '" + path + "': ", 0), 0u) << load.error;
    EXPECT_NE(load.error.find(GetParam().says), std::string::npos) << load.error;
    EXPECT_EQ(viewer.node("hip").hr, S_OK);
    std::string shown;
    viewer.image()->WorldPath(&shown);
    EXPECT_EQ(shown, world("figure.wrl"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailures,
    ::testing::Values(BadWorld{"missing.wrl", "No such file"},
                      BadWorld{"broken.wrl", "line 3: Unknown field \"rotashun\""},
                      BadWorld{"noheader.wrl", "not a VRML file"},
                      BadWorld{"corrupt.wrz", "corrupt gzip data"},
                      BadWorld{"", "is a folder"}));  // the fixtures' folder itself

TEST(Load, EmptyPathAndWrongArgumentsFail) {
    Viewer viewer;
    // An empty path is an argument of the right type, so it fails as a load does. A missing
    // argument or one of another type gets its own dispatch code.
    EXPECT_EQ(viewer.load("").hr, DISP_E_EXCEPTION);
    Call noArgument = invoke(viewer.control(), worldviewer::dispidWorld, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(noArgument.hr, DISP_E_BADPARAMCOUNT);
    Call number = invoke(viewer.control(), worldviewer::dispidWorld, DISPATCH_PROPERTYPUT,
                         {VARIANT(3)});
    // The number is refused and not turned into the text "3".
    EXPECT_EQ(number.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(invoke(viewer.control(), 555, DISPATCH_METHOD).hr, DISP_E_MEMBERNOTFOUND);
}

// ---------------------------------------------------------------- names

TEST(Names, FoundWhereverTheWorldDefinesThem) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    // Grouping children, PROTO instances and the children they hold, a node in a field,
    // nodes outside the scene's groups.
    for (const char* name : {"arm", "hip", "knee", "hinge", "bad", "spinner", "redLook",
                             "hb_behavior_0", "spin"}) {
        Call node = viewer.node(name);
        EXPECT_EQ(node.hr, S_OK) << name << ": " << node.error;
    }
}

// A load replaces the names and doesn't add to them. "arm" must fail and "other" succeed even
// through the browser obtained earlier, so a browser must not keep the world it was made under.
TEST(Names, OnlyTheLoadedWorldAnswers) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    Call early = viewer.browser();  // obtained while the figure was shown
    ASSERT_EQ(viewer.load(world("second.wrl")).hr, S_OK);

    Call hip = viewer.node("hip");
    EXPECT_EQ(hip.hr, DISP_E_EXCEPTION);
    EXPECT_FALSE(hip.object);
    // The whole message is compared, so a change to its wording or to the path in it fails here.
    EXPECT_EQ(hip.error, "No node named 'hip' in world '" + world("second.wrl") + "'");
    Call viaEarly = invoke(early.object.get(), dispidGetNode, DISPATCH_METHOD, {VARIANT("arm")});
    EXPECT_EQ(viaEarly.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(invoke(early.object.get(), dispidGetNode, DISPATCH_METHOD, {VARIANT("other")}).hr,
              S_OK);

    // A name in both worlds answers with the node of the loaded one: this TimeSensor
    // has no fraction routed anywhere and is a different node from the figure's.
    Call behaviour = viewer.eventIn("hb_behavior_0", "set_enabled");
    ASSERT_EQ(behaviour.hr, S_OK);
    std::string node;
    auto typed = query<SFBoolEventIn>(behaviour.object.get(), IID_SFBoolEventIn);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->getNodeName(&node), S_OK);
    EXPECT_EQ(node, "hb_behavior_0");
}

// Viewer::node expects the browser call to succeed, so a control without a world still hands out a
// browser. The failure comes from the lookup of the name.
TEST(Names, NoWorldNoNodes) {
    Viewer viewer;
    Call node = viewer.node("hip");
    EXPECT_EQ(node.hr, DISP_E_EXCEPTION);
    EXPECT_NE(node.error.find("No world is loaded"), std::string::npos);
}

TEST(Names, GetNodeArgumentsAreChecked) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    Call browser = viewer.browser();
    EXPECT_EQ(invoke(browser.object.get(), dispidGetNode, DISPATCH_METHOD).hr, DISP_E_BADPARAMCOUNT);
    // A number is not converted to a name.
    EXPECT_EQ(invoke(browser.object.get(), dispidGetNode, DISPATCH_METHOD, {VARIANT(1.5)}).hr,
              DISP_E_TYPEMISMATCH);
    // This id is answered by node objects, as Viewer::eventIn uses it. The browser must not know
    // it, even with a valid argument.
    EXPECT_EQ(invoke(browser.object.get(), dispidGetEventIn, DISPATCH_METHOD, {VARIANT("hip")}).hr,
              DISP_E_MEMBERNOTFOUND);
}

// ---------------------------------------------------------------- event-ins

struct EventInCase {
    const char* node;
    const char* eventIn;
    bool found;
    bool rotation;  // answers SFRotationEventIn
    bool boolean;   // answers SFBoolEventIn
    int type;
};

class EventIns : public ::testing::TestWithParam<EventInCase> {};

TEST_P(EventIns, FoundAndTypedByTheirField) {
    const EventInCase& c = GetParam();
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    Call e = viewer.eventIn(c.node, c.eventIn);
    // Absence is an expected outcome here, checked down to the text of the error. The return is
    // needed because the rest of the test uses the object.
    if (!c.found) {
        EXPECT_EQ(e.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(e.error, std::string("Node '") + c.node + "' has no event-in '" + c.eventIn + "'");
        EXPECT_FALSE(e.object);
        return;
    }
    ASSERT_EQ(e.hr, S_OK) << e.error;
    // A typed interface must be there exactly when the field has that type: "bad" has an event-in
    // named set_rotation, but it carries an SFVec3f and so must refuse this one.
    EXPECT_EQ(static_cast<bool>(query<SFRotationEventIn>(e.object.get(), IID_SFRotationEventIn)),
              c.rotation);
    EXPECT_EQ(static_cast<bool>(query<SFBoolEventIn>(e.object.get(), IID_SFBoolEventIn)), c.boolean);
    EXPECT_TRUE(query<IDispatch>(e.object.get(), IID_IDispatch));
    // The pointer asked for as IDispatch is cast to EventIn unchecked, so this relies on the
    // object's dispatch table going on with EventIn's entries. It must hold for all types, also
    // those without a typed interface.
    auto any = query<EventIn>(e.object.get(), IID_IDispatch);  // EventIn's entries
    int type = 0;
    std::string name, node;
    EXPECT_EQ(any->getType(&type), S_OK);
    EXPECT_EQ(type, c.type);
    any->getName(&name);
    any->getNodeName(&node);
    EXPECT_EQ(name, c.eventIn);
    EXPECT_EQ(node, c.node);
}

// An exposed field answers with or without "set_", as the arm's set_rotation and children show.
// The hinge declares an eventIn, so only its full name set_rotation is found and plain rotation is
// not.
INSTANTIATE_TEST_SUITE_P(
    Figure, EventIns,
    ::testing::Values(
        // an exposed field of a Transform
        EventInCase{"arm", "set_rotation", true, true, false, worldviewer::SFRotation},
        // a PROTO's exposed field, and a PROTO's eventIn
        EventInCase{"hip", "set_rotation", true, true, false, worldviewer::SFRotation},
        EventInCase{"hinge", "set_rotation", true, true, false, worldviewer::SFRotation},
        // a PROTO's "set_rotation" that carries another type
        EventInCase{"bad", "set_rotation", true, false, false, worldviewer::SFVec3f},
        EventInCase{"arm", "set_translation", true, false, false, worldviewer::SFVec3f},
        EventInCase{"hb_behavior_0", "set_enabled", true, false, true, worldviewer::SFBool},
        EventInCase{"spin", "set_fraction", true, false, false, worldviewer::SFFloat},
        EventInCase{"arm", "children", true, false, false, worldviewer::MFField},
        // missing: no such field; a plain field (not an event); an eventOut
        EventInCase{"arm", "set_wobble", false, false, false, 0},
        EventInCase{"hip", "set_name", false, false, false, 0},
        EventInCase{"arm", "set_bboxCenter", false, false, false, 0},
        EventInCase{"hb_behavior_0", "set_fraction_changed", false, false, false, 0},
        EventInCase{"hinge", "rotation", false, false, false, 0}));

// The steps build on each other, since setAngle and setAxis change only one part of the value left
// by the call before. Moving one of them changes what the later lines must expect.
TEST(Rotation, SetValueTurnsTheNode) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    auto hip = viewer.typedEventIn<SFRotationEventIn>("hip", "set_rotation", IID_SFRotationEventIn);
    ASSERT_TRUE(arm && hip);
    expectRotation(viewer.field("arm", "rotation"), 0, 0, 1, 0);

    EXPECT_EQ(arm->setValue(0, 0, 1, 0.5f), S_OK);
    expectRotation(viewer.field("arm", "rotation"), 0, 0, 1, 0.5f);
    // The axis 0 2 0 shrinks to 0 1 0. A turn of -1.25 about it equals 1.25 about 0 -1 0, and that
    // positive form is how the field is read back.
    EXPECT_EQ(arm->setValue(0, 2, 0, -1.25f), S_OK);  // the axis is normalised
    expectRotation(viewer.field("arm", "rotation"), 0, -1, 0, 1.25f);
    EXPECT_EQ(hip->setValue(1, 0, 0, 0.75f), S_OK);
    expectRotation(viewer.field("hip", "rotation"), 1, 0, 0, 0.75f);

    // The other entries of the table reach the same field.
    float values[4] = {0, 1, 0, 0.25f};
    EXPECT_EQ(arm->setValueFromArray(values), S_OK);
    expectRotation(viewer.field("arm", "rotation"), 0, 1, 0, 0.25f);
    // The axis 0 1 0 stays from the array, and below setAxis in turn keeps this angle of 0.5.
    EXPECT_EQ(arm->setAngle(0.5f), S_OK);
    expectRotation(viewer.field("arm", "rotation"), 0, 1, 0, 0.5f);
    EXPECT_EQ(arm->setAxis(1, 0, 0), S_OK);
    expectRotation(viewer.field("arm", "rotation"), 1, 0, 0, 0.5f);
    // A quaternion holds the sine and cosine of half the angle, with the cosine last: 0.3 here
    // reads back as a turn of 0.6 about z.
    const float s = std::sin(0.3f), c = std::cos(0.3f);
    EXPECT_EQ(arm->setValueFromQuaternion(0, 0, s, c), S_OK);
    expectRotation(viewer.field("arm", "rotation"), 0, 0, 1, 0.6f);
    std::string text;
    // The event-in's own text must agree with what the image interface reports for the field.
    EXPECT_EQ(arm->getValueText(&text), S_OK);
    expectRotation(text, 0, 0, 1, 0.6f);
    EXPECT_EQ(arm->setValueFromArray(nullptr), E_POINTER);
}

TEST(Rotation, NullAxisLeavesTheJointAtRest) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    ASSERT_TRUE(arm);
    // The arm is turned first, so that the angle of 0 found below comes from the null axis and not
    // from the pose in the file.
    arm->setValue(1, 0, 0, 1.0f);
    EXPECT_EQ(arm->setValue(0, 0, 0, 1.0f), S_OK);
    Rotation r = parseRotation(viewer.field("arm", "rotation"));
    // Only the angle is checked: at angle 0 the axis has no effect.
    EXPECT_NEAR(r.angle, 0.0f, 1e-6);
}

TEST(Rotation, TimeStampIsTheSceneTimeOfTheLastValue) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    // Scene time belongs to the library and not to one Viewer, so other tests may have moved it.
    // Starting from the current value keeps it going forward.
    const double now = worldviewer::time() + 3.5;
    worldviewer::setTime(now);
    arm->setValue(0, 0, 1, 0.5f);
    // Starts at a value that isn't the expected time, so a call that returns S_OK without writing
    // is noticed.
    double stamp = -1;
    EXPECT_EQ(arm->getTimeStamp(&stamp), S_OK);
    // Compared exactly, since the stamp must be the very number given to setTime and not one
    // computed again.
    EXPECT_EQ(stamp, now);
    EXPECT_EQ(worldviewer::time(), now);
}

// A translation has no typed interface in these tests, so its value goes in as text through the
// entries shared by all event-ins.
TEST(Text, SetValueFromTextTakesVrmlSyntax) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    Call move = viewer.eventIn("arm", "set_translation");
    auto eventIn = query<EventIn>(move.object.get(), IID_IDispatch);  // EventIn's entries
    EXPECT_EQ(eventIn->setValueFromText("1 2 3"), S_OK);
    EXPECT_EQ(viewer.field("arm", "translation"), "1 2 3");
    // Text that doesn't parse is reported to the caller and not passed over.
    EXPECT_EQ(eventIn->setValueFromText("not numbers"), E_INVALIDARG);
    std::string text;
    // The image interface gives E_INVALIDARG for an unknown field and for an unknown node alike,
    // where the dispatch lookups give DISP_E_EXCEPTION with a text.
    EXPECT_EQ(viewer.image()->FieldText("arm", "wobble", &text), E_INVALIDARG);
    EXPECT_EQ(viewer.image()->FieldText("nobody", "rotation", &text), E_INVALIDARG);
}

// ---------------------------------------------------------------- time

// The figure's behaviour: hb_behavior_0 (cycle 2 s, loop, from time 0, disabled in the
// file) drives the spinner's rotation about y from 0 to 3 radians over each cycle. Its
// idle motion (cycle 4 s, loop, enabled) moves "bob" from y -2 to y 2.
TEST(Time, ABehaviourAnimatesOnlyWhileEnabledAndOnlyWhenTheHostMovesTime) {
    // Rounds up to a multiple of 4, which both cycle lengths divide, and adds 4 so that the base
    // always lies ahead: time 5 gives 2 * 4 + 4 = 12. Whole numbers also keep the sums below
    // exact.
    const double base = std::ceil(worldviewer::time() / 4) * 4 + 4;  // both cycles start here
    worldviewer::setTime(base + 0.7);  // loading later than the sensors' start time
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto enabled = viewer.typedEventIn<SFBoolEventIn>("hb_behavior_0", "set_enabled",
                                                      IID_SFBoolEventIn);
    ASSERT_TRUE(enabled);
    expectRotation(viewer.field("spinner", "rotation"), 0, 0, 1, 0);  // as the file has it
    // The sensor's cycle has started by now, so only its being disabled keeps the spinner still.
    worldviewer::setTime(base + 0.9);  // not enabled yet: it doesn't move
    expectRotation(viewer.field("spinner", "rotation"), 0, 0, 1, 0);

    EXPECT_EQ(enabled->setValue(1), S_OK);
    EXPECT_EQ(viewer.field("hb_behavior_0", "enabled"), "TRUE");
    worldviewer::setTime(base + 1.0);
    // The phase counts from the sensor's start time and not from the moment it was enabled: 1.0 of
    // 2 s is fraction 0.5, and 0.5 * 3 = 1.5 radians. Counted from base + 0.9 it would be only
    // 0.15.
    expectRotation(viewer.field("spinner", "rotation"), 0, 1, 0, 1.5f);
    worldviewer::setTime(base + 1.5);
    // 1.5 of 2 s is fraction 0.75, which gives 2.25 radians.
    expectRotation(viewer.field("spinner", "rotation"), 0, 1, 0, 2.25f);

    EXPECT_EQ(enabled->setValue(0), S_OK);
    EXPECT_EQ(viewer.field("hb_behavior_0", "enabled"), "FALSE");
    worldviewer::setTime(base + 1.75);
    // Disabling freezes the last value and doesn't return to the file's pose. Had it gone on, 1.75
    // of 2 s would give 2.625.
    expectRotation(viewer.field("spinner", "rotation"), 0, 1, 0, 2.25f);

    // The world's own motion ran all along, on the host's time.
    EXPECT_EQ(viewer.field("bob", "translation"), "-2 -0.25 0");
    worldviewer::setTime(base + 3.0);
    // 3.0 of 4 s is 0.75, so y is -2 + 3 = 1.
    EXPECT_EQ(viewer.field("bob", "translation"), "-2 1 0");
}

// Coin keeps a timer that copies the wall clock into its scene time every 1/12 s; it
// would fire when the host processes timers. Let some wall-clock time pass, then see
// that only the host's time counts.
TEST(Time, WallClockTimeDoesNotReachTheScene) {
    const double base = std::ceil(worldviewer::time() / 4) * 4 + 4;
    worldviewer::setTime(base);
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto enabled = viewer.typedEventIn<SFBoolEventIn>("hb_behavior_0", "set_enabled",
                                                      IID_SFBoolEventIn);
    enabled->setValue(1);
    // 200 ms is more than two of the timer's periods of about 83 ms, so the timer is due by the
    // time setTime is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    worldviewer::setTime(base + 0.5);
    // Half a second of a 2 s cycle is fraction 0.25, or 0.75 radians. The 0.2 s slept would show
    // as a different angle if they were counted.
    expectRotation(viewer.field("spinner", "rotation"), 0, 1, 0, 0.75f);
    EXPECT_EQ(worldviewer::time(), base + 0.5);
}

// ---------------------------------------------------------------- trace

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is shared by the whole program and holds a pointer to this fixture. It must be
        // taken out in TearDown, or later tests would write into a destroyed object.
        worldviewer::setTraceSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override { worldviewer::setTraceSink(nullptr); }
    std::vector<std::string> lines;
};

// Only loads and values that are set appear in the expected lines. The lookups of nodes and
// event-ins made in between leave none, and the order is that of the calls.
TEST_F(Trace, EveryCallFromTheHostIsOneLine) {
    Viewer viewer;
    const std::string path = world("figure.wrl");
    ASSERT_EQ(viewer.load(path).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    auto behaviour = viewer.typedEventIn<SFBoolEventIn>("hb_behavior_0", "set_enabled",
                                                        IID_SFBoolEventIn);
    // Floats are written with nine significant digits, enough to read the same float back: 0.1f
    // becomes 0.100000001.
    arm->setValue(0.1f, 0, -1, 1.569952f);
    behaviour->setValue(1);
    behaviour->setValue(0);
    viewer.load(world("missing.wrl"));  // a failing call reached the control too

    std::vector<std::string> expected = {
        "loadWorld " + path,
        "set_rotation arm 0.100000001 0 -1 1.56995201",
        "set_enabled hb_behavior_0 1",
        "set_enabled hb_behavior_0 0",
        "loadWorld " + world("missing.wrl"),
    };
    EXPECT_EQ(lines, expected);

    // With the sink gone the call must still work and add no line. TearDown sets null once more.
    worldviewer::setTraceSink(nullptr);
    arm->setValue(0, 0, 1, 1);
    EXPECT_EQ(lines.size(), expected.size());
}

}  // namespace
