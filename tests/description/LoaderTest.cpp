// loadHumanoid in the real module library, loaded by the host's loader: description
// paths, joint entries, what a load writes and leaves, limits, and hostile files.
#include "support/Files.h"
#include "host/core/ModuleLibrary.h"
#include "module/Inspect.h"
#include "platform/host/JHost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Both statics are set up on the first call and shared by all tests in the process, so the library
// is loaded once and the table pointer stays usable between tests. If the setup throws, the table
// counts as not initialised and the next call tries again.
const MarionetteInspector& inspector() {
    static ModuleLibrary library;
    static const MarionetteInspector* table = [] {
        if (!library.load(std::string(MARIONETTE_LIBDIR) + "/libmarionette.so"))
            throw std::runtime_error(library.error());
        auto entry = reinterpret_cast<MarionetteInspectorFunction>(library.symbol("marionetteInspector"));
        if (!entry) throw std::runtime_error("the library exports no inspector");
        return entry();
    }();
    return *table;
}

// The call to inspector() is made for its side effect: the library has to be loaded before the
// registry is asked for the type. The caller owns the module.
std::unique_ptr<JModuleObj> newModule() {
    inspector();
    auto module = JRegistry::instance().create("Marionette");
    if (!module) throw std::runtime_error("no Marionette type registered");
    return module;
}

// An unopened file and an empty one both end in the exception, so a test can't go on with an empty
// description by mistake. Binary mode keeps the bytes as they are.
std::string fixtureText(const std::string& name) {
    std::ifstream in(std::string(MARIONETTE_FIXTURES) + "/description/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) throw std::runtime_error("missing fixture " + name);
    return text.str();
}

using Text = std::optional<std::string>;

// Keeps "absent" and "empty" apart: null becomes nullopt, while "" stays a text of length 0. The
// bytes are copied, so the result doesn't depend on the module's memory.
Text text(const char* t) { return t ? Text(t) : std::nullopt; }

// An owned copy of one joint entry. The defaulted comparison covers all four fields, so nullopt
// and an empty text count as different.
struct Joint {
    std::string label;
    std::string defName;
    Text axis;
    Text swing;
    bool operator==(const Joint&) const = default;
};

// GoogleTest prints joints through this operator when a comparison fails. The quotes make leading
// and trailing spaces visible, which matter in texts such as " knee_joint ".
std::ostream& operator<<(std::ostream& out, const Joint& j) {
    return out << "{'" << j.label << "', '" << j.defName << "', " << (j.axis ? "'" + *j.axis + "'" : "none") << ", "
               << (j.swing ? "'" + *j.swing + "'" : "none") << "}";
}

// What a module shows of its tables: counts, path, joints, and every label entry.
struct Snapshot {
    int inputCount;
    int jointCount;
    int freezePending;
    Text humanoidPath;
    std::vector<Joint> joints;
    std::vector<Text> labels;  // all 100 entries, also those past inputCount
};

// Copies everything out of the module, so a snapshot taken before a load can be compared with one
// taken after it. Failures throw, because GoogleTest's ASSERT macros can't be used in a function
// that returns a value.
Snapshot snapshot(JModuleObj& module) {
    MarionetteState state{};
    if (!inspector().state(&module, &state)) throw std::runtime_error("not a Marionette");
    Snapshot s{state.inputCount, state.jointCount, state.freezePending, text(state.humanoidPath), {}, {}};
    for (int i = 0; i < state.jointCount; ++i) {
        MarionetteJoint j{};
        if (!inspector().joint(&module, i, &j)) throw std::runtime_error("no joint "s + std::to_string(i));
        // Only axis and swing may be null here; label and defName go straight into std::string and
        // must be present for each index below jointCount.
        s.joints.push_back({j.label, j.defName, text(j.axis), text(j.swing)});
    }
    for (int n = 0; n < 100; ++n) {
        // The tag is kept in a local so that the pointer taken from it is still good while Text
        // copies the characters. A null tag becomes nullopt, not an empty label.
        const JString tag = module.inputTag(n);
        s.labels.push_back(tag.isNull() ? std::nullopt : Text(static_cast<const char*>(tag)));
    }
    return s;
}

// Every loader test runs in a scratch directory of its own, so world paths are relative
// and their stems are exactly what the test writes.
class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // The working directory belongs to the whole process. Fixtures are read after this change,
        // and the library may be loaded after it, so MARIONETTE_FIXTURES and MARIONETTE_LIBDIR
        // have to be absolute paths.
        fs::current_path(dir_.folder());
        module_ = newModule();
    }
    // Runs before the members are destroyed, so the process has left the scratch folder by the
    // time dir_ goes away.
    void TearDown() override {
        module_.reset();
        fs::current_path(previous_);
    }
    void write(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
    // The loader must return true even when the description is missing or refused, since those
    // tests pass through here as well. Whether joints were found shows only in the state. A failed
    // ASSERT leaves this helper, not the calling test.
    void load(const std::string& world) { ASSERT_TRUE(inspector().loadHumanoid(module_.get(), world.c_str())); }
    Snapshot state() { return snapshot(*module_); }
    // Loads `before` and checks that loading `world` then changes nothing but the path.
    void expectOnlyPathChanges(const std::string& world, const std::string& before = "robot.wrl") {
        write("robot.xml", fixtureText("robot.xml"));
        load(before);
        Snapshot expected = state();
        // Three joints must be in place first; with empty tables, a load that wrongly cleared them
        // would look the same as one that left them alone.
        ASSERT_EQ(expected.jointCount, 3);
        load(world);
        // The path is stored even if nothing could be read, so it is the one field taken over into
        // the expected state before comparing.
        expected.humanoidPath = world;
        Snapshot got = state();
        EXPECT_EQ(got.inputCount, expected.inputCount);
        EXPECT_EQ(got.jointCount, expected.jointCount);
        EXPECT_EQ(got.freezePending, expected.freezePending);
        EXPECT_EQ(got.humanoidPath, expected.humanoidPath);
        EXPECT_EQ(got.joints, expected.joints);
        EXPECT_EQ(got.labels, expected.labels);
    }

    support::TempDir dir_;
    fs::path previous_;
    std::unique_ptr<JModuleObj> module_;
};

// The odd spacing is part of the expectation. In the ankle label, one space joins base and name as
// in the other labels, and the rest is the indentation kept from the file.
const std::vector<Joint> robotJoints(const std::string& base) {
    return {{base + " hip", "hip_joint", "xz", "+-"},
            {base + " knee", " knee_joint ", "x", std::nullopt},
            {base + "       ankle", "ankle_joint", std::nullopt, "+"}};
}

TEST_F(Loader, RobotFixture) {
    // Entries on one line and spread over lines load alike; a text on the line after its
    // start tag keeps that line's indentation; spaces around a text are kept.
    write("robot.xml", fixtureText("robot.xml"));
    load("robot.wrl");
    Snapshot s = state();
    EXPECT_EQ(s.inputCount, 3);
    EXPECT_EQ(s.jointCount, 3);
    EXPECT_EQ(s.freezePending, 1);
    EXPECT_EQ(s.humanoidPath, "robot.wrl");
    EXPECT_EQ(s.joints, robotJoints("robot"));
}

struct PathCase {
    const char* name;
    std::string world;
    std::string description;  // the file the loader must read
    std::string base;         // the base name the labels begin with
};

// GoogleTest finds this overload by argument lookup and shows the case's name in place of a dump
// of the struct.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class LoaderPaths : public Loader, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LoaderPaths, DescriptionBesideTheWorld) {
    const PathCase& c = GetParam();
    // The parent folder must exist before the file is written. Here a backslash is an ordinary
    // character in a file name, so "C:\\worlds\\robot.xml" has no parent and is a single file in
    // the scratch folder.
    fs::path description(c.description);
    if (description.has_parent_path()) fs::create_directories(description.parent_path());
    write(c.description, fixtureText("robot.xml"));
    // A decoy where a careless reading of the path would look.
    if (c.world.find('.') != std::string::npos) {
        // Cuts at the last '.' where the loader cuts at the first: "robot.wrl.gz" gives
        // "robot.wrl.xml" here, and "my.worlds/robot.wrl" gives "my.worlds/robot.xml".
        const std::string naive = c.world.substr(0, c.world.rfind('.')) + ".xml";
        // With a single dot, as in "worlds/robot.wrl", both cuts agree and a decoy would overwrite
        // the real description. A decoy holds other joints, so reading it fails the comparison at
        // the end.
        if (naive != c.description && !fs::exists(naive)) {
            if (fs::path(naive).has_parent_path()) fs::create_directories(fs::path(naive).parent_path());
            write(naive, fixtureText("three.xml"));
        }
    }
    load(c.world);
    Snapshot s = state();
    EXPECT_EQ(s.humanoidPath, c.world);
    EXPECT_EQ(s.joints, robotJoints(c.base));
}

// The base is what follows the last slash or backslash of the cut path: "my.worlds/robot.wrl" is
// cut to "my", which is also the base. A separator at the very end doesn't split, so "worlds/.wrl"
// keeps "worlds/". An empty base leaves labels that start with the joining space.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderPaths,
    ::testing::Values(PathCase{"BackslashPath", "C:\\worlds\\robot.wrl", "C:\\worlds\\robot.xml", "robot"},
                      PathCase{"FirstDotCountsInADirectory", "C:\\my.worlds\\robot.wrl", "C:\\my.xml", "my"},
                      PathCase{"SlashPath", "worlds/robot.wrl", "worlds/robot.xml", "robot"},
                      PathCase{"DotInDirectory", "my.worlds/robot.wrl", "my.xml", "my"},
                      PathCase{"NoDot", "robot", "robot.xml", "robot"},
                      PathCase{"TwoExtensions", "robot.wrl.gz", "robot.xml", "robot"},
                      PathCase{"EmptyPath", "", ".xml", ""},
                      PathCase{"LeadingDot", ".robot.wrl", ".xml", ""},
                      PathCase{"TrailingSeparatorDoesNotCount", "worlds/.wrl", "worlds/.xml", "worlds/"},
                      PathCase{"DotSlashPrefix", "./robot.wrl", ".xml", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loader, OtherEntriesArePassedOver) {
    // A comment opens an element of its own up to the next end tag; any child tag of the
    // humanoid element is an entry; the first of two same-named elements counts; the
    // humanoid element's end tag may be missing.
    write("lenient.xml", fixtureText("lenient.xml"));
    load("lenient.wrl");
    Snapshot s = state();
    EXPECT_EQ(s.jointCount, 3);
    EXPECT_EQ(s.inputCount, 3);
    EXPECT_EQ(s.joints, (std::vector<Joint>{{"lenient b", "B", std::nullopt, std::nullopt},
                                           {"lenient c", "C", std::nullopt, std::nullopt},
                                           {"lenient d", "D", "xyz", std::nullopt}}));
}

TEST_F(Loader, NoCompleteEntryLeavesNoJoints) {
    write("robot.xml", fixtureText("robot.xml"));
    load("robot.wrl");
    write("incomplete.xml", fixtureText("incomplete.xml"));
    load("incomplete.wrl");
    Snapshot s = state();
    // Unlike a description that isn't found, one with a humanoid element but no complete entry
    // counts as loaded: both counts drop to 0 instead of staying at 3.
    EXPECT_EQ(s.inputCount, 0);
    EXPECT_EQ(s.jointCount, 0);
    EXPECT_EQ(s.freezePending, 1);
    EXPECT_EQ(s.labels[0], "robot hip") << "entries past the count keep what was there";
}

TEST_F(Loader, Reloading3After12) {
    write("twelve.xml", fixtureText("twelve.xml"));
    write("three.xml", fixtureText("three.xml"));
    load("twelve.wrl");
    const Snapshot twelve = state();
    ASSERT_EQ(twelve.jointCount, 12);
    EXPECT_EQ(twelve.joints[11], (Joint{"twelve spine", "spine_node", "y", std::nullopt}));
    load("three.wrl");
    Snapshot s = state();
    EXPECT_EQ(s.inputCount, 3);
    EXPECT_EQ(s.jointCount, 3);
    EXPECT_EQ(s.joints[0], (Joint{"three head", "head_node", "y", std::nullopt}));
    // The shorter load rewrites labels 0 to 2 only; 3 to 11 still hold the texts of the
    // twelve-joint world, and inputCount is what marks them as out of use.
    for (int n = 3; n < 12; ++n) EXPECT_EQ(s.labels[n], twelve.labels[n]) << n;
}

TEST_F(Loader, SameWorldTwiceGivesTheSameJoints) {
    write("robot.xml", fixtureText("robot.xml"));
    load("robot.wrl");
    const Snapshot first = state();
    load("robot.wrl");
    const Snapshot second = state();
    // A load replaces the joints and doesn't append to them, so the count stays at 3 and doesn't
    // grow to 6.
    EXPECT_EQ(second.jointCount, first.jointCount);
    EXPECT_EQ(second.inputCount, first.inputCount);
    EXPECT_EQ(second.joints, first.joints);
}

TEST_F(Loader, TextsOutliveTheTreeAndTheModuleThatLoadedThem) {
    write("robot.xml", fixtureText("robot.xml"));
    load("robot.wrl");
    // `copy` owns the clone; the cast below only borrows it.
    std::unique_ptr<JObject> copy(module_->clone());
    auto* clone = dynamic_cast<JModuleObj*>(copy.get());
    ASSERT_NE(clone, nullptr);
    // The assignment destroys the module that did the load, so the clone's texts must not depend
    // on it being alive.
    module_ = newModule();  // the loading module is gone
    EXPECT_EQ(snapshot(*clone).joints, robotJoints("robot"));
}

struct NotFoundCase {
    const char* name;
    std::string world;
    std::string file;  // written as the description; empty name: none
    std::string bytes;
};

void PrintTo(const NotFoundCase& c, std::ostream* out) { *out << c.name; }

class LoaderNotFound : public Loader, public ::testing::WithParamInterface<NotFoundCase> {};

// Each world needs a name other than "robot", because the helper writes robot.xml itself and loads
// it first.
TEST_P(LoaderNotFound, OnlyThePathChanges) {
    if (!GetParam().file.empty()) write(GetParam().file, GetParam().bytes);
    expectOnlyPathChanges(GetParam().world);
}

// A fixed seed gives the same bytes on every run, since the standard fixes the output of mt19937,
// so a failure can be repeated.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

// The element is found only as exactly "<humanoid>", at top level and not as the first token,
// which is why the other texts begin with a header. The s suffix on the NUL case keeps the bytes
// after the NUL in the string. These values are built outside any test, so a missing fixture
// throws there and not within one case.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderNotFound,
    ::testing::Values(
        NotFoundCase{"NoFile", "missing.wrl", "", ""},
        NotFoundCase{"EmptyFile", "empty.wrl", "empty.xml", ""},
        NotFoundCase{"HeaderOnly", "header.wrl", "header.xml", "<?xml version=\"1.0\"?>\n"},
        NotFoundCase{"AttributeOnHumanoid", "versioned.wrl", "versioned.xml", fixtureText("versioned.xml")},
        NotFoundCase{"SpaceInHumanoid", "spaced.wrl", "spaced.xml", "<?h?>\n<humanoid >\n<j><name>a</name><defname>b</defname></j>\n"},
        NotFoundCase{"UpperCaseHumanoid", "upper.wrl", "upper.xml", "<?h?>\n<Humanoid>\n<j><name>a</name><defname>b</defname></j>\n"},
        NotFoundCase{"HumanoidAsFirstToken", "first.wrl", "first.xml", "<humanoid>\n<j><name>a</name><defname>b</defname></j>\n"},
        NotFoundCase{"HumanoidNotAtTopLevel", "nested.wrl", "nested.xml",
                     "<?h?>\n<figure>\n<humanoid>\n<j><name>a</name><defname>b</defname></j>\n"},
        NotFoundCase{"UnclosedCommentSwallowsHumanoid", "comment.wrl", "comment.xml",
                     "<?h?>\n<!-- joints -->\n<humanoid>\n<j><name>a</name><defname>b</defname></j>\n"},
        NotFoundCase{"RandomBytes", "random.wrl", "random.xml", randomBytes(1 << 16, 7)},
        NotFoundCase{"NulInsideHumanoidTag", "nul.wrl", "nul.xml",
                     "<?h?>\n<humanoid\0>\n<j><name>a</name><defname>b</defname></j>\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

// World stems are relative names in the scratch directory; each names a file that holds
// a good description, so a refusal can't be mistaken for a missing file.
TEST_F(Loader, StemLimit) {
    struct Case {
        int length;
        bool loads;
    };
    for (Case c : {Case{95, true}, Case{96, false}, Case{200, false}}) {
        const std::string stem(static_cast<std::size_t>(c.length), 's');
        write(stem + ".xml", fixtureText("three.xml"));
        // A fresh module for each length; otherwise the refused lengths would still show the three
        // joints loaded for length 95.
        module_ = newModule();
        load(stem + ".wrl");
        Snapshot s = state();
        EXPECT_EQ(s.humanoidPath, stem + ".wrl") << c.length;
        EXPECT_EQ(s.jointCount, c.loads ? 3 : 0) << c.length;
        // A refused load leaves the input count that a new module starts with, 50.
        EXPECT_EQ(s.inputCount, c.loads ? 3 : 50) << c.length;
        if (c.loads) {
            // 95 + " head" is cut to 99 characters.
            EXPECT_EQ(s.joints[0].label, (stem + " head").substr(0, 99));
        }
    }
}

TEST_F(Loader, StemOf200IsRefusedAndKeepsThePreviousJoints) {
    const std::string stem(200, 'z');
    write(stem + ".xml", fixtureText("three.xml"));
    // StemLimit checks the refusal on a new module; here joints are already loaded and must
    // survive it.
    expectOnlyPathChanges(stem + ".wrl");
}

TEST_F(Loader, LongLabelsAreCutTo99) {
    // A stored line holds 98 characters, so a name written on one line with its tags is
    // cut by the reader first: "<name>" leaves 92 of its 300 characters.
    const std::string base(60, 'b');
    std::string name300;
    // The repeating alphabet makes each position recognisable, so a cut in the wrong place changes
    // the text.
    for (int i = 0; i < 300; ++i) name300 += static_cast<char>('a' + i % 26);
    // Exactly as long as a stored line, so on a line of its own this name reaches the label uncut
    // by the reader.
    const std::string name98(98, 'n');
    write(base + ".xml", "<?h?>\n<humanoid>\n<joint>\n<name>" + name300 + "</name>\n<defname>d1</defname>\n</joint>\n" +
                             "<joint>\n<name>\n" + name98 + "\n</name>\n<defname>d2</defname>\n</joint>\n</humanoid>\n");
    load(base + ".wrl");
    Snapshot s = state();
    ASSERT_EQ(s.jointCount, 2);
    // The base and the space take 61 of the 99 characters, which leaves 38 for the name in both
    // labels: 60 + 1 + 92 = 153 here and 60 + 1 + 98 = 159 below are both too long.
    EXPECT_EQ(s.joints[0].label, (base + " " + name300.substr(0, 92)).substr(0, 99));
    EXPECT_EQ(s.joints[0].label.size(), 99u);
    EXPECT_EQ(s.joints[1].label, (base + " " + name98).substr(0, 99));
    EXPECT_EQ(s.joints[1].defName, "d2");
}

TEST_F(Loader, Of150JointsTheFirst100Load) {
    std::string bytes = "<?h?>\n<humanoid>\n";
    for (int i = 0; i < 150; ++i) {
        bytes += "<joint><name>j"s + std::to_string(i) + "</name><defname>n"s + std::to_string(i) + "</defname></joint>\n";
    }
    write("many.xml", bytes + "</humanoid>\n");
    load("many.wrl");
    Snapshot s = state();
    EXPECT_EQ(s.jointCount, 100);
    EXPECT_EQ(s.inputCount, 100);
    ASSERT_EQ(s.joints.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        // Comparing each index shows that the entries kept are the first 100 in file order, j0 to
        // j99.
        EXPECT_EQ(s.joints[static_cast<std::size_t>(i)], (Joint{"many j"s + std::to_string(i), "n"s + std::to_string(i),
                                                               std::nullopt, std::nullopt}));
    }
}

TEST_F(Loader, NulBytesEndTheTextsTheyAreIn) {
    // The reader keeps NUL bytes as data; a text read as a zero-terminated text ends at
    // its first NUL, and a text that begins with one is present but empty.
    write("nul.xml", "<?h?>\n<humanoid>\n<joint><name>h\0ip</name><defname>\0hidden</defname><axis>x\0y</axis></joint>\n"
                     "\0\0\0\n<joint><name>knee</name><defname>k</defname></joint>\n</humanoid>\n"s);
    load("nul.wrl");
    Snapshot s = state();
    // A defname that is present but empty still makes its entry complete, so the first joint is
    // kept with "" as its defName. The NULs between the two entries don't disturb the second one.
    EXPECT_EQ(s.joints, (std::vector<Joint>{{"nul h", "", "x", std::nullopt}, {"nul knee", "k", std::nullopt, std::nullopt}}));
}

TEST_F(Loader, DeepNestingInsideHumanoid) {
    std::string bytes = "<?h?>\n<humanoid>\n<joint><name>hip</name><defname>h</defname></joint>\n";
    // None of the 100000 elements is closed, so each lies inside the one before. Work that went
    // one call deeper per level would need as many stack frames. The joint read before them must
    // still load.
    for (int i = 0; i < 100000; ++i) bytes += (i % 24 == 23) ? "<deep>\n" : "<deep>";
    write("deep.xml", bytes);
    load("deep.wrl");
    Snapshot s = state();
    EXPECT_EQ(s.joints, (std::vector<Joint>{{"deep hip", "h", std::nullopt, std::nullopt}}));
}

TEST_F(Loader, TenMegabyteSingleLine) {
    // One physical line, cut by the reader into 98-character lines that cut tags apart.
    std::string bytes = "<?h?>\n<humanoid>";
    // An entry has 49 characters, so a 98-character line holds two. The humanoid tag takes 10
    // characters of the first line, which moves every cut to 39 characters into an entry, inside
    // "</defname>".
    const std::string entry = "<joint><name>a</name><defname>b</defname></joint>";
    while (bytes.size() < (10u << 20)) bytes += entry;
    write("line.xml", bytes);
    load("line.wrl");
    const Snapshot first = state();
    // Only bounds are checked, because how many entries survive depends on how the cut tags are
    // read. The second load then has to give the same joints again.
    EXPECT_GT(first.jointCount, 0);
    EXPECT_LE(first.jointCount, 100);
    EXPECT_EQ(first.inputCount, first.jointCount);
    for (const Joint& j : first.joints) EXPECT_LE(j.label.size(), 99u);
    load("line.wrl");
    EXPECT_EQ(state().joints, first.joints);
}

TEST_F(Loader, DirectoryAsTheDescription) {
    // Named robot2 because the helper needs robot.xml as a regular file for its first load.
    fs::create_directory("robot2.xml");
    expectOnlyPathChanges("robot2.wrl");
}

TEST_F(Loader, DirectoryAsTheWorld) {
    fs::create_directory("worlds");
    expectOnlyPathChanges("worlds");  // reads "worlds.xml", which is missing
    // The helper loads robot.wrl again first, so this check starts from the same three joints as
    // the one above.
    expectOnlyPathChanges(".");       // reads ".xml", which is missing
}

TEST_F(Loader, ReadErrorOnTheDescription) {
    // Opening succeeds, reading fails at the first byte.
    ASSERT_EQ(symlink("/proc/self/mem", "mem.xml"), 0);
    expectOnlyPathChanges("mem.wrl");
}

TEST_F(Loader, UnreadableDescription) {
    write("locked.xml", fixtureText("three.xml"));
    ASSERT_EQ(chmod("locked.xml", 0), 0);
    // Permission bits don't stop root, who would load the three joints and fail the check, so the
    // test is skipped there.
    if (access("locked.xml", R_OK) == 0) GTEST_SKIP() << "this user reads files without read permission";
    expectOnlyPathChanges("locked.wrl");
}

}  // namespace
