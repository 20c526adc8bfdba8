// `describe`: worlds of each shape a figure comes in, each checked for the description it
// must give; then that description loads as the loader reads it, every joint it lists
// binds in a viewer, and a value on each joint changes the picture.
#include "support/Support.h"

#include "host/describe/Describe.h"
#include "platform/worldviewer/WorldViewer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs the marionette-host program on fixture worlds and compares its descriptions, reports and
// refusals with expected ones; other tests call the describe and worldprocess functions directly.
// A table of shapes feeds two parameterised tests: one describes a world and reads the result back
// through `ports`, the other loads it in the shared session, turns each joint and compares
// pictures. Both work on a private copy of the fixtures, because the description is written beside
// the world and has to exist before the world is loaded. Later tests cover parents and centres,
// the naming and swing rules, the command's options and refusals, and the joint list's encoding.
struct Ran {
    int status;
    std::string out, err;
};

// Reads in binary so that texts compare byte for byte. A file that can't be opened gives an empty
// string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real program, as a user runs it.
Ran host(const std::string& arguments) {
    // The folder for the two output files is gone when this function returns; the return statement
    // reads both into strings before that.
    support::TempDir dir;
    // The line goes to a shell as it stands, so arguments are split at spaces and a path with a
    // space in it would need its own quotes.
    const std::string command = std::string(MARIONETTE_BINDIR) + "/marionette-host " + arguments + " >" +
                                dir.path("out") + " 2>" + dir.path("err");
    const int raw = std::system(command.c_str());
    // A run that didn't end by a normal exit gives -1, which matches neither the 0 nor the 1 that
    // the tests expect.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.path("out")), slurp(dir.path("err"))};
}

// An empty name gives the describe folder itself, which copied() relies on.
std::string fixture(const std::string& name) { return support::fixture("describe/" + name); }

// The world (and what it inlines) in a folder of the test's own, so the description is
// written beside it.
std::string copied(const support::TempDir& dir, const std::string& world) {
    // The whole folder is copied and not just the one world, as a world may inline others or take
    // prototypes from files beside it. The target folder exists already, which these options
    // allow.
    fs::copy(fixture(""), dir.path(""), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return dir.path(world);
}

// One joint as `ports` lists it. The defaulted comparison covers the four texts, so a whole list
// can be compared at once, order included.
struct Entry {
    std::string name, defName, axis, swing;
    bool operator==(const Entry&) const = default;
};
// Lets GoogleTest print a joint readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << '{' << e.name << ", " << e.defName << ", " << e.axis << ", " << e.swing << '}';
}

// One world and what describing it must give. The joints are in the order expected of the module's
// inputs, so their place in the list is their input index.
struct Shape {
    const char* world;
    std::vector<Entry> joints;          // the labels without the world's base name
    // These are matched as beginnings, so the rest of a reason may change its wording without a
    // change here.
    std::vector<std::string> skipped;   // "JOINT: why" beginnings
    std::vector<std::string> warnings;  // beginnings
    const char* order;
};

// The 100 joints that fit in a module, out of the 105 in the world; the five past them belong to
// the skipped ones.
std::vector<Entry> hundred() {
    std::vector<Entry> joints;
    for (int i = 1; i <= 100; ++i) {
        // Room for 'J', three digits and the closing zero, as i stops at 100.
        char def[8];
        std::snprintf(def, sizeof def, "J%03d", i);
        // def + 1 skips the capital 'J', so J007 gets the label 'j007'.
        joints.push_back({std::string("j") + (def + 1), def, "z", "+-"});
    }
    return joints;
}

// The swing comes from the limits in the world where it has them and otherwise from the H-Anim
// table, or '+-' for a joint in neither. The sign depends on the direction of the axis too:
// LARM_ELBOW turns 0 to 2.4 about -y, which is -2.4 to 0 about +y, so it gets '+', while a knee
// with 0 to 2.6 about +x gets '-'.
const Shape shapes[] = {
    {"robot-axes.wrl",
     {{"left arm shoulder pitch", "LARM_SHOULDER_P", "y", "*"},  // limits -3.14 .. 3.14
      {"left arm elbow", "LARM_ELBOW", "y", "+"},                // 0 .. 2.4 about -y
      {"right arm shoulder roll", "RARM_SHOULDER_R", "x", "."},  // -0.5 .. 0.5
      {"head yaw", "HEAD_Y", "z", "+-"},                         // no limits, no table entry
      {"left leg hip pitch", "LLEG_HIP_P", "y", "+-"}},          // -1.5 .. 1.5
     {"WAIST: jointType \"free\"", "CHEST: jointType \"fixed\""},
     {"HEAD_Y: its jointAxis 0.2 0 0.98 is not along x, y or z; z taken"},
     "depth first"},
    {"hanim-list.wrl",
     {{"skull base", "hanim_skullbase", "x", "."},
      {"left knee", "hanim_l_knee", "x", "-"},  // llimit 0 0 0, ulimit 2.6 0 0
      {"humanoid root", "hanim_HumanoidRoot", "y", "*"},
      {"lumbar 5", "hanim_vl5", "x", "."},
      {"left hip", "hanim_l_hip", "x", "+-"},
      {"left elbow", "hanim_l_elbow", "x", "+"},  // llimit -2.5 0 0, ulimit 0 0 0
      {"sacroiliac", "hanim_sacroiliac", "x", "."}},  // not listed: after the list
     {"a Joint named \"r_elbow\": no DEF name"},
     {"2 joints are not in the Humanoid's joints list"},
     "the Humanoid's joints list"},
    {"hanim-transforms.wrl",
     {{"humanoid root", "hanim_HumanoidRoot", "y", "*"},
      {"left hip", "hanim_l_hip", "x", "+-"},
      {"left knee", "hanim_l_knee", "x", "-"},
      {"lumbar 5", "hanim_vl5", "x", "."},
      {"skull base", "hanim_skullbase", "x", "."},
      {"left shoulder", "hanim_l_shoulder", "x", "*"},
      {"left thumb 1", "hanim_l_thumb1", "z", "."},
      {"tail", "hanim_tail", "x", "+-"}},
     {"hanim_l_thigh: an H-Anim segment or site"},
     {"hanim_tail: no jointAxis and not an H-Anim joint name; x taken"},
     "depth first"},
    {"inlines.wrl",
     {{"humanoid root", "hanim_HumanoidRoot", "y", "*"},
      {"left shoulder", "hanim_l_shoulder", "x", "*"},
      {"left elbow", "hanim_l_elbow", "x", "+"},
      {"left wrist", "hanim_l_wrist", "z", "."}},
     {"hanim_l_shoulder: another node was DEF'd \"hanim_l_shoulder\" first",
      "hanim_l_elbow: another node was DEF'd", "hanim_l_wrist: another node was DEF'd"},
     {},
     "depth first"},
    {"loa2-extern.wrl",
     {{"humanoid root", "hanim_HumanoidRoot", "y", "*"},
      {"sacroiliac", "hanim_sacroiliac", "x", "."},
      {"left hip", "hanim_l_hip", "x", "+-"},
      {"left knee", "hanim_l_knee", "x", "-"},
      {"left ankle", "hanim_l_ankle", "x", "."},
      {"left subtalar", "hanim_l_subtalar", "z", "."},
      {"left midtarsal", "hanim_l_midtarsal", "x", "."},
      {"left metatarsal", "hanim_l_metatarsal", "x", "."},
      {"right hip", "hanim_r_hip", "x", "+-"},
      {"right knee", "hanim_r_knee", "x", "-"},
      {"right ankle", "hanim_r_ankle", "x", "."},
      {"right subtalar", "hanim_r_subtalar", "z", "."},
      {"right midtarsal", "hanim_r_midtarsal", "x", "."},
      {"right metatarsal", "hanim_r_metatarsal", "x", "."},
      {"lumbar 5", "hanim_vl5", "x", "."},
      {"lumbar 3", "hanim_vl3", "x", "."},
      {"lumbar 1", "hanim_vl1", "x", "."},
      {"thoracic 10", "hanim_vt10", "x", "."},
      {"thoracic 6", "hanim_vt6", "x", "."},
      {"thoracic 1", "hanim_vt1", "x", "."},
      {"cervical 7", "hanim_vc7", "x", "."},
      {"cervical 4", "hanim_vc4", "x", "."},
      {"cervical 1", "hanim_vc1", "x", "."},
      {"skull base", "hanim_skullbase", "x", "."},
      {"left sternoclavicular", "hanim_l_sternoclavicular", "z", "."},
      {"left acromioclavicular", "hanim_l_acromioclavicular", "z", "."},
      {"left shoulder", "hanim_l_shoulder", "x", "*"},
      {"left elbow", "hanim_l_elbow", "x", "+"},
      {"left wrist", "hanim_l_wrist", "z", "."},
      {"right sternoclavicular", "hanim_r_sternoclavicular", "z", "."},
      {"right acromioclavicular", "hanim_r_acromioclavicular", "z", "."},
      {"right shoulder", "hanim_r_shoulder", "x", "*"},
      {"right elbow", "hanim_r_elbow", "x", "+"},
      {"right wrist", "hanim_r_wrist", "z", "."},
      {"left thumb 1", "hanim_l_thumb1", "z", "."},
      {"left index 1", "hanim_l_index1", "z", "."},
      {"left middle 1", "hanim_l_middle1", "z", "."},
      {"left pinky 1", "hanim_l_pinky1", "z", "."},
      {"right thumb 1", "hanim_r_thumb1", "z", "."},
      {"right index 1", "hanim_r_index1", "z", "."},
      {"right middle 1", "hanim_r_middle1", "z", "."},
      {"right pinky 1", "hanim_r_pinky1", "z", "."}},
     {},
     {"8 joints are not in the Humanoid's joints list: put after it, in the tree's order"},
     "the Humanoid's joints list"},
    {"zup-robot.wrl",
     {{"j1 base yaw", "J1_BASE_YAW", "z", "*"},
      {"j2 shoulder pitch", "J2_SHOULDER_PITCH", "z", "+-"},
      {"j3 elbow pitch", "J3_ELBOW_PITCH", "z", "-"},
      {"j4 wrist roll", "J4_WRIST_ROLL", "z", "+-"},
      {"j5 wrist pitch", "J5_WRIST_PITCH", "z", "+-"},
      {"j6 flange", "J6_FLANGE", "x", "+-"}},
     {"GRIPPER_SLIDE: jointType \"slide\": it slides, it doesn't turn"},
     {},
     "depth first"},
    {"odd-names.wrl",
     {{"humanoid root", "hanim_HumanoidRoot", "y", "*"},
      {"épaule gauche", "___paule_gauche", "x", "+-"},
      {"right arm & hand \"tip\"", "arm:right$1", "x", "+-"},
      {"hip joint of the left leg of a figure whose author liked ver", "hip_joint_of_the_left_leg_of_a_figure_whose_author_liked_very_long_names_more_than_anything_else_x", "x", "+-"},
      {"right hip", "r-hip", "x", "+-"},
      {"right hip 2", "r_hip", "x", "+-"},
      {"left knee", "hanim_l_knee", "x", "-"}},
     {"neck<1>: its DEF name holds '<' or '>', which a description can't carry"},
     {"___paule_gauche: no jointAxis and not an H-Anim joint name; x taken", "arm:right$1: no jointAxis and not an H-Anim joint name; x taken", "hip_joint_of_the_left_leg_of_a_figure_whose_author_liked_very_long_names_more_than_anything_else_x: no jointAxis and not an H-Anim joint name; x taken", "r_hip: another joint is labelled \"right hip\"; \"right hip 2\" taken"},
     "depth first"},
    {"centimetres.wrl",
     {{"humanoid root", "hanim_HumanoidRoot", "y", "*"},
      {"sacroiliac", "hanim_sacroiliac", "x", "."},
      {"left hip", "hanim_l_hip", "x", "+-"},
      {"left knee", "hanim_l_knee", "x", "-"},
      {"left ankle", "hanim_l_ankle", "x", "."},
      {"right hip", "hanim_r_hip", "x", "+-"},
      {"right knee", "hanim_r_knee", "x", "-"},
      {"right ankle", "hanim_r_ankle", "x", "."},
      {"lumbar 5", "hanim_vl5", "x", "."},
      {"cervical 4", "hanim_vc4", "x", "."},
      {"skull base", "hanim_skullbase", "x", "."},
      {"left shoulder", "hanim_l_shoulder", "x", "*"},
      {"left elbow", "hanim_l_elbow", "x", "+"},
      {"left wrist", "hanim_l_wrist", "z", "."},
      {"right shoulder", "hanim_r_shoulder", "x", "*"},
      {"right elbow", "hanim_r_elbow", "x", "+"},
      {"right wrist", "hanim_r_wrist", "z", "."}},
     {},
     {},
     "depth first"},
    // The figure's body comes by the second url of an Inline (the first is gone), its
    // left arm by an Inline of the body's, beside it in stage/.
    {"stage.wrl",
     {{"humanoid root", "hanim_HumanoidRoot", "y", "*"},
      {"left hip", "hanim_l_hip", "x", "+-"},
      {"right hip", "hanim_r_hip", "x", "+-"},
      {"lumbar 5", "hanim_vl5", "x", "."},
      {"left shoulder", "hanim_l_shoulder", "x", "*"},
      {"left elbow", "hanim_l_elbow", "x", "+"},
      {"skull base", "hanim_skullbase", "x", "."}},
     {},
     {},
     "depth first"},
    {"hundred-five.wrl", hundred(),
     {"J101: past the module's 100 joints", "J105: past the module's 100 joints"},
     {"the world has 105 joints to describe; a module takes 100: the first 100 are described"},
     "depth first"},
};

// With a field, the items are objects, and the text tested is the joint's name, a colon and that
// field, as in 'WAIST: jointType'. Without one, the items are plain strings.
bool hasLineStarting(const nlohmann::json& list, const std::string& start, const char* field = nullptr) {
    for (const auto& item : list) {
        const std::string text = field ? item["joint"].get<std::string>() + ": " + item[field].get<std::string>()
                                       : item.get<std::string>();
        if (text.rfind(start, 0) == 0) return true;
    }
    return false;
}

// Cuts at the first dot, so 'hanim-list.wrl' gives 'hanim-list': the name of the description and
// the first word of the joints' labels.
std::string base(const std::string& world) { return world.substr(0, world.find('.')); }

// Carries only the parameter; the two TEST_P bodies below run once for each Shape in the table.
class Shapes : public ::testing::TestWithParam<Shape> {};

// The description each shape must give, read back by the loader as `ports` shows it.
TEST_P(Shapes, DescribeWritesWhatTheLoaderReadsBack) {
    const Shape& c = GetParam();
    support::TempDir dir;
    const std::string world = copied(dir, c.world);
    const Ran r = host("describe --json " + world);
    // Fatal, because the output of a failed run is no JSON and the parse below would throw.
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["description"], dir.path(base(c.world) + ".xml")) << "beside the world, as the loader looks";
    EXPECT_EQ(report["order"], c.order);
    // hundred-five.wrl skips J101 to J105, but the table spells out only the first and last, so
    // its count is given here. For the other worlds the sizes must agree, which catches a skipped
    // joint that nobody listed.
    EXPECT_EQ(report["skipped"].size(), c.world == std::string("hundred-five.wrl") ? 5u : c.skipped.size())
        << report["skipped"].dump(1);
    for (const std::string& s : c.skipped) EXPECT_TRUE(hasLineStarting(report["skipped"], s, "why")) << s;
    EXPECT_EQ(report["warnings"].size(), c.warnings.size()) << report["warnings"].dump(1);
    for (const std::string& w : c.warnings) EXPECT_TRUE(hasLineStarting(report["warnings"], w)) << w;

    // `ports` is given the world and not the description, so the loader has to find the file
    // written beside it. An empty standard error shows that it had no complaint about it.
    const Ran ports = host("ports --json " + world);
    ASSERT_EQ(ports.status, 0) << ports.err;
    EXPECT_EQ(ports.err, "");
    const nlohmann::json table = nlohmann::json::parse(ports.out);
    EXPECT_EQ(table["jointCount"], c.joints.size());
    std::vector<Entry> loaded;
    for (const auto& input : table["inputs"])
        loaded.push_back({input["label"], input["defName"], input["axis"], input["swing"]});
    std::vector<Entry> expected;
    for (Entry e : c.joints) {
        // Labels carry the world's base name in front: 'left arm elbow' in robot-axes.wrl loads as
        // 'robot-axes left arm elbow'.
        e.name = base(c.world) + " " + e.name;
        expected.push_back(e);
    }
    // Compares order as well as content, since a joint's position is the input number that a user
    // connects to.
    EXPECT_EQ(loaded, expected);
}

// Every joint listed binds in a viewer, and a value on it changes the picture.
TEST_P(Shapes, EveryJointDescribedBindsAndTurnsThePicture) {
    const Shape& c = GetParam();
    support::TempDir dir;
    const std::string world = copied(dir, c.world);
    // This must come before the pick below, which loads the world with the description beside it.
    ASSERT_EQ(host("describe " + world).status, 0);
    HostSession& session = support::session();
    // The session is shared with other tests, so the network is emptied before this one builds its
    // own and again at the end.
    support::clearNetwork();
    support::run("new m");
    support::run("open m");
    support::run("pick m " + world);
    JModuleObj& m = session.module("m");
    // Fatal, since the loop below uses indices of c.joints as the module's input numbers.
    ASSERT_EQ(support::stateOf(m).jointCount, static_cast<int>(c.joints.size()));
    IWorldImage* pictures = session.worldImage("m");
    ASSERT_NE(pictures, nullptr);
    // The check inside is EXPECT and not ASSERT, because ASSERT returns without a value and this
    // lambda returns the pixels.
    auto picture = [&] {
        std::vector<std::uint8_t> rgba;
        EXPECT_TRUE(SUCCEEDED(pictures->Render(160, 120, &rgba)));
        return rgba;
    };
    // The picture with no value sent yet; the comparisons below are against this one.
    const std::vector<std::uint8_t> rest = picture();
    for (int i = 0; i < static_cast<int>(c.joints.size()); ++i) {
        MarionetteViewerJoint bound{};
        ASSERT_TRUE(support::inspector().viewerJoint(&m, i, &bound));
        // A joint that is listed but not bound would take values without turning anything in the
        // viewer.
        EXPECT_EQ(bound.bound, 1) << c.joints[i];
        // A quarter turn or so within the joint's swing, then back to its angle 0.
        const int value = bound.offset == 0 ? 20000 : bound.offset == 65535 ? 45000 : 32768 + 12000;
        // The value must lie well away from the joint's offset, the input value at which its angle
        // is 0. Offset 0 gives 20000, offset 65535 gives 45000, which is 20535 below it, and an
        // offset between them gives 44768, which is 12000 above the middle 32768.
        session.send("m", i, value);
        EXPECT_NE(picture(), rest) << c.joints[i] << " turned, and the picture stayed";
        // Put back before the next joint is tried, so that each picture differs from rest by one
        // joint only. Otherwise an earlier turn could hide a joint that does nothing.
        session.send("m", i, bound.offset);
    }
    EXPECT_EQ(picture(), rest) << "every joint back at its angle 0";
    // The image interface is counted, and the test gives its reference back before the module goes
    // with the network.
    pictures->Release();
    support::clearNetwork();
}

// Makes one run of both tests per entry of shapes, so a new world needs only a new entry there.
INSTANTIATE_TEST_SUITE_P(Worlds, Shapes, ::testing::ValuesIn(shapes));

// What motion data needs of a figure: parents among the joints described and centres in
// world coordinates, through prototypes, Transforms and a skipped free root.
TEST(DescribeFigure, ParentsAndCentresInWorldCoordinates) {
    describe::Figure figure;
    std::string error;
    ASSERT_TRUE(describe::describeWorld(fixture("robot-axes.wrl"), &figure, &error)) << error;
    // Fatal, because the joints are then taken by index, in the same order as in the
    // robot-axes.wrl entry of the table.
    ASSERT_EQ(figure.joints.size(), 5u);
    const describe::Joint& shoulder = figure.joints[0];
    const describe::Joint& elbow = figure.joints[1];
    EXPECT_EQ(shoulder.parent, -1) << "the waist (free) and the chest (fixed) are not described";
    // A parent is an index into figure.joints: the elbow hangs from the shoulder, joint 0. A joint
    // with no described ancestor has -1.
    EXPECT_EQ(elbow.parent, 0);
    // The waist is translated 0 0 0.6: the shoulder's centre 0 0.2 0.45 lies at 1.05.
    EXPECT_NEAR(shoulder.centre[2], 1.05f, 1e-5f);
    EXPECT_NEAR(elbow.centre[1], 0.2f, 1e-5f);
    EXPECT_NEAR(elbow.centre[2], 0.75f, 1e-5f);
    // About -y from 0 to 2.4: about +y, as the module turns it, from -2.4 to 0.
    EXPECT_EQ(elbow.axisVector[1], 1.0f);
    // The limits were written in the world and so are real angles; the swing from the H-Anim table
    // would leave this false, as for hanim_vl5 below.
    EXPECT_TRUE(elbow.worldLimits);
    // Turning the axis around negates both limits and swaps them: 0 to 2.4 becomes -2.4 to 0, and
    // lower stays the smaller one.
    EXPECT_NEAR(elbow.lower, -2.4f, 1e-5f);
    EXPECT_NEAR(elbow.upper, 0.0f, 1e-5f);

    ASSERT_TRUE(describe::describeWorld(fixture("hanim-list.wrl"), &figure, &error)) << error;
    // Finds a joint by name, as the order here follows the Humanoid's list and not the tree. It
    // gives -1 for a name not found, so a caller that uses the result as an index needs the name
    // to be there.
    auto at = [&](const std::string& def) {
        for (std::size_t i = 0; i < figure.joints.size(); ++i)
            if (figure.joints[i].defName == def) return static_cast<int>(i);
        return -1;
    };
    const describe::Joint& knee = figure.joints[static_cast<std::size_t>(at("hanim_l_knee"))];
    // By the table above, the knee is joint 1, the hip joint 4 and the sacroiliac joint 6, so both
    // parents come later than their children. Code that walks a figure's joints can't count on a
    // parent coming first.
    EXPECT_EQ(knee.parent, at("hanim_l_hip")) << "a parent after its child in the Humanoid's order";
    EXPECT_EQ(figure.joints[static_cast<std::size_t>(at("hanim_l_hip"))].parent, at("hanim_sacroiliac"));
    EXPECT_EQ(figure.joints[static_cast<std::size_t>(at("hanim_HumanoidRoot"))].parent, -1);
    EXPECT_NEAR(knee.centre[0], 0.1f, 1e-5f);
    EXPECT_NEAR(knee.centre[1], 0.45f, 1e-5f);
    // The H-Anim name is kept without the 'hanim_' prefix of the DEF name.
    EXPECT_EQ(knee.hanimName, "l_knee");
    // Its '.' swing comes from the table of H-Anim joints, so no limits are claimed for it.
    EXPECT_FALSE(figure.joints[static_cast<std::size_t>(at("hanim_vl5"))].worldLimits);
}

TEST(DescribeRules, Labels) {
    // The place of a letter decides its meaning. In RLEG_HIP_R the leading R is the side and the
    // last one is roll, giving 'right leg hip roll'. Spine names turn into words only within the
    // spine's numbers: vt12 is 'thoracic 12', but vt13 has no such vertebra and stays as it is. A
    // name of separators alone gives an empty label.
    const std::pair<const char*, const char*> cases[] = {
        {"l_shoulder", "left shoulder"},
        {"hanim_r_knee", "right knee"},
        {"HumanoidRoot", "humanoid root"},
        {"hanim_HumanoidRoot", "humanoid root"},
        {"LARM_SHOULDER_P", "left arm shoulder pitch"},
        {"RLEG_HIP_R", "right leg hip roll"},
        {"HEAD_Y", "head yaw"},
        {"R", "right"},  // a single word is a side, not a roll
        {"l_thumb1", "left thumb 1"},
        {"vl5", "lumbar 5"},
        {"vt12", "thoracic 12"},
        {"hanim_vc4", "cervical 4"},
        {"vt13", "vt13"},
        {"skullbase", "skull base"},
        {"l_eyeball_joint", "left eyeball joint"},
        {"WAIST", "waist"},
        {"leftElbow", "left elbow"},
        {"neck-joint.2", "neck joint 2"},
        {"a<b>c", "a b c"},
        {"___", ""},
    };
    for (const auto& [source, label] : cases) EXPECT_EQ(describe::labelOf(source), label) << source;
    // Long names are cut: 200 letters must come out as 60 at most. The long hip joint in
    // odd-names.wrl shows the same cut in a loaded label.
    EXPECT_LE(describe::labelOf(std::string(200, 'a')).size(), 60u);
}

TEST(DescribeRules, SwingsForLimits) {
    // Limits from 0 up give '-' and limits up to 0 give '+'. With room on both sides, the larger
    // reach decides: 1 in -1 to 0.3 is still the small '.', while 2 in -0.2 to 2 is '+-', and 3.14
    // both ways is '*'. Limits given in the wrong order count as if sorted, and 0 to 0 gives an
    // empty swing, so no limits at all.
    const struct {
        float lower, upper;
        const char* swing;
    } cases[] = {
        {0, 2.6f, "-"},      {-2.5f, 0, "+"},     {-0.5f, 0.5f, "."},  {-1.5f, 1.5f, "+-"},
        {-3.14f, 3.14f, "*"}, {-0.2f, 2.0f, "+-"}, {2.0f, -0.2f, "+-"}, {0, 0, ""},
        {-1.0f, 0.3f, "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe::swingForLimits(c.lower, c.upper), c.swing) << c.lower << " " << c.upper;
}

TEST(DescribeRules, TheHanimTable) {
    // Names are matched with or without 'hanim_', and a hyphen or capitals make no difference:
    // 'hanim_L-Knee' finds the left knee.
    const struct {
        const char* name;
        char axis;
        const char* swing;
    } cases[] = {
        {"l_knee", 'x', "-"},        {"hanim_r_elbow", 'x', "+"}, {"HumanoidRoot", 'y', "*"},
        {"vc7", 'x', "."},           {"vt12", 'x', "."},          {"l_index0", 'z', "."},
        {"r_thumb3", 'z', "."},      {"skullbase", 'x', "."},     {"l_eyeball_joint", 'y', "."},
        {"r-hip", 'x', "+-"},        {"hanim_L-Knee", 'x', "-"},
    };
    for (const auto& c : cases) {
        const describe::HanimJoint* joint = describe::hanimJoint(c.name);
        // Fatal, as the result is used as a pointer right after.
        ASSERT_NE(joint, nullptr) << c.name;
        EXPECT_EQ(joint->axis, c.axis) << c.name;
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(joint->swing, c.swing) << c.name;
    }
    // Near misses that must find nothing: a knee without a side, a side without a joint, a side
    // that is neither l nor r, and numbers outside their row. Rows start differently: l_index0 is
    // a joint, but l_thumb0 is not.
    for (const char* none : {"knee", "vt13", "vc0", "l_thumb0", "tail", "l_thigh", "l-", "x-hip", ""})
        EXPECT_EQ(describe::hanimJoint(none), nullptr) << none;
    for (const char* segment : {"hanim_l_thigh", "pelvis", "l5", "t12", "r_index_distal", "l_knee_pt", "skull"})
        EXPECT_TRUE(describe::isHanimSegmentOrSite(segment)) << segment;
    // 'tail' is in neither list: no H-Anim joint, but no segment or site either. That is why
    // hanim_tail in the table above is described, with a warning, where hanim_l_thigh is skipped.
    for (const char* joint : {"hanim_l_knee", "vl5", "HumanoidRoot", "tail"})
        EXPECT_FALSE(describe::isHanimSegmentOrSite(joint)) << joint;
}

// The description's text as the loader's reader takes it: a name too long for one line
// gets a line of its own.
TEST(DescribeRules, ALongDefNameGetsALineOfItsOwn) {
    describe::Figure figure;
    describe::Joint joint;
    // With its tags and four spaces of indent this name would make a line of 113 characters, more
    // than the 98 allowed below.
    joint.defName = std::string(90, 'D');
    joint.name = "long";
    joint.swing = "+-";
    figure.joints.push_back(joint);
    const std::string text = describe::descriptionText(figure);
    // The name stands at the very start of its line, without indent, and unbroken.
    EXPECT_NE(text.find("    <defname>\n" + std::string(90, 'D') + "\n    </defname>\n"), std::string::npos) << text;
    std::istringstream lines(text);
    // The limit holds for the whole description and not just for the long name's line.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 98u) << line;
}

TEST(DescribeCommand, WritesWhereAskedAndKeepsWhatIsThere) {
    support::TempDir dir;
    const std::string world = copied(dir, "hanim-transforms.wrl");
    const std::string written = dir.path("hanim-transforms.xml");
    const Ran first = host("describe " + world);
    ASSERT_EQ(first.status, 0) << first.err;
    // Both paths are in the message, so a user sees which world was read and where the result
    // went.
    EXPECT_NE(first.out.find("described 8 joints in '" + world + "' (depth first) into '" + written + "':"),
              std::string::npos) << first.out;
    EXPECT_NE(first.out.find("skipped 1:\n  hanim_l_thigh: an H-Anim segment or site, not a joint\n"),
              std::string::npos) << first.out;
    // Kept as the reference: the later ways of writing must give these same bytes.
    const std::string text = slurp(written);

    // A second folder, so that the file already in the way is not the one just written.
    support::TempDir other;
    other.write("hanim-transforms.xml", "mine\n");
    fs::copy_file(world, other.path("hanim-transforms.wrl"));
    const Ran refused = host("describe " + other.path("hanim-transforms.wrl"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("'" + other.path("hanim-transforms.xml") + "' exists: give --force to replace it"),
              std::string::npos) << refused.err;
    // A refusal must leave the file as it was, not emptied or half written.
    EXPECT_EQ(slurp(other.path("hanim-transforms.xml")), "mine\n") << "kept";
    ASSERT_EQ(host("describe --force " + other.path("hanim-transforms.wrl")).status, 0);
    // Equal to the text from the other folder, so the description doesn't depend on where the
    // world lies.
    EXPECT_EQ(slurp(other.path("hanim-transforms.xml")), text);

    // With '-' the description goes to standard output and the report moves to standard error, so
    // the output can be piped or redirected as it is.
    const Ran out = host("describe -o - " + world);
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, text) << "the description alone on standard output";
    EXPECT_NE(out.err.find("to standard output:"), std::string::npos) << "the report on standard error";

    // An -o path wins over the place beside the world.
    ASSERT_EQ(host("describe -o " + dir.path("elsewhere.xml") + " " + world).status, 0);
    EXPECT_EQ(slurp(dir.path("elsewhere.xml")), text);
}

TEST(DescribeCommand, WorldsItCantDescribeAreRefusedWithWhy) {
    support::TempDir dir;
    dir.write("scene.x3d", "<?xml version=\"1.0\"?>\n<X3D version=\"3.3\"><Scene/></X3D>\n");
    // Calls support::fixture by its full name, because the local fixture() would look under
    // describe/.
    const std::string hostile = support::fixture("hostile/");
    const struct {
        std::string world, says;
    } cases[] = {
        {dir.path("none.wrl"), "describe: can't read the world '" + dir.path("none.wrl") + "': No such file or directory"},
        {dir.path("scene.x3d"), "is an X3D file: this program reads VRML97 worlds (#VRML V2.0 utf8)"},
        {fixture("no-joints.wrl"), "found no joint to describe in"},
        // Hostile worlds, refused as a pick refuses them: the world process ends, the host goes on.
        {hostile + "ancestor.wrl", "The world could not be read: the reader crashed"},
        {hostile + "colour-index.wrl", "The world could not be read: the reader crashed"},
        {hostile + "inventor.wrl", "an Inventor file, not a VRML97 world"},
        // One line that names the file missed, not the folders looked in.
        {fixture("missing-extern.wrl"),
         "line 10: Could not find 'nowhere/hanim-protos.wrl' beside the file that names it\n"},
    };
    for (const auto& c : cases) {
        // -o points into the test's own folder, so the shared fixtures stay clean, and there is a
        // single place to look for output that shouldn't be there.
        const Ran r = host("describe -o " + dir.path("out.xml") + " " + c.world);
        EXPECT_EQ(r.status, 1) << c.world << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A refused world leaves no file at all, not even an empty one.
        EXPECT_FALSE(fs::exists(dir.path("out.xml"))) << c.world;
    }
}

}  // namespace

namespace {

// What a world process answers is not trusted: the host reads back exactly a list as
// written, or nothing.
TEST(DescribeAnswer, AJointListReadsBackWholeOrNotAtAll) {
    worldprocess::SceneJoints scene;
    worldprocess::SceneJoint hip;
    hip.defName = "hanim_l_hip";
    hip.name = "l_hip";
    hip.nodeType = "Joint";
    hip.centre[1] = 0.9f;
    hip.llimit = {0, 0, 0};
    hip.ulimit = {2.6f, 0, 0};
    // Starts as a copy of the hip, so the elbow also has its node type, limits and centre; only
    // the fields set below differ.
    worldprocess::SceneJoint elbow = hip;
    elbow.defName = "LARM_ELBOW";
    // Parents are indices into the joints and must point to an earlier one: 0 is the hip.
    elbow.parent = 0;
    elbow.hasJointAxis = true;
    elbow.jointAxis[1] = -1;
    elbow.inlineDepth = 2;
    const float turned[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};  // its parent turned a quarter about x
    std::copy(turned, turned + 9, elbow.frame);
    scene.joints = {hip, elbow};
    scene.humanoid = true;
    // Indices into joints again. The order is turned around here so that a reader which ignored it
    // and fell back on 0, 1 would be noticed.
    scene.humanoidOrder = {1, 0};
    const std::string bytes = worldprocess::encodeSceneJoints(scene);
    worldprocess::SceneJoints read;
    ASSERT_TRUE(worldprocess::decodeSceneJoints(bytes, &read));
    // Encoding what was read and comparing the bytes checks the encoded fields in one go; the next
    // lines only name a few that are easy to lose.
    EXPECT_EQ(worldprocess::encodeSceneJoints(read), bytes);
    EXPECT_EQ(read.joints[1].defName, "LARM_ELBOW");
    EXPECT_EQ(read.joints[1].inlineDepth, 2);
    EXPECT_TRUE(std::equal(turned, turned + 9, read.joints[1].frame));
    // Tries each shorter beginning, from no bytes at all to all but the last one. A length or
    // count inside the data must not lead the reader past the end, and a partly read list must not
    // pass.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(worldprocess::decodeSceneJoints(bytes.substr(0, cut), &read)) << cut;
    EXPECT_FALSE(worldprocess::decodeSceneJoints(bytes + "x", &read)) << "bytes after the list";

    worldprocess::SceneJoints bad = scene;
    bad.joints[0].parent = 1;  // a parent after its child: no tree
    EXPECT_FALSE(worldprocess::decodeSceneJoints(worldprocess::encodeSceneJoints(bad), &read));
    bad = scene;
    // With two joints the valid indices are 0 and 1, so 2 is the first one outside.
    bad.humanoidOrder = {2};
    EXPECT_FALSE(worldprocess::decodeSceneJoints(worldprocess::encodeSceneJoints(bad), &read));
    bad = scene;
    // A position must be a number: NaN would pass through any later sum or comparison unnoticed.
    bad.joints[1].centre[0] = std::nanf("");
    EXPECT_FALSE(worldprocess::decodeSceneJoints(worldprocess::encodeSceneJoints(bad), &read));
    bad = scene;
    // One value more than the limit, the smallest size that has to be refused.
    bad.joints[0].ulimit.assign(worldprocess::maxLimitValues + 1, 1.0f);
    EXPECT_FALSE(worldprocess::decodeSceneJoints(worldprocess::encodeSceneJoints(bad), &read));
    // The two values need separate checks: NaN is no number at all, while 1.5 is a fine number but
    // too long for a part of a unit vector.
    for (const float wrong : {std::nanf(""), 1.5f}) {  // a frame's directions are unit vectors
        bad = scene;
        bad.joints[1].frame[4] = wrong;
        EXPECT_FALSE(worldprocess::decodeSceneJoints(worldprocess::encodeSceneJoints(bad), &read)) << wrong;
    }
}

}  // namespace
