// The [marionette] external in a real Pure Data, headless: patches that pose the example
// robot and take pictures, played beside `marionette-host run` of the same timeline.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status;
    std::string output;  // standard output and standard error together
};

Ran shell(const std::string& command) {
    Ran ran{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, n);
    const int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

#ifdef MARIONETTE_PD_PRELOAD
const std::string sanitizerPreload = MARIONETTE_PD_PRELOAD;
#else
const std::string sanitizerPreload;
#endif

// The environment Pd runs in: preloaded libraries, the sanitizers' first.
std::string pdEnvironment(const std::string& preload) {
    const std::string all = sanitizerPreload + (sanitizerPreload.empty() || preload.empty() ? "" : " ") + preload;
    if (all.empty()) return "";
    // A sanitized external in Pd: Pd's own memory at its exit is not ours to count.
    return "LD_PRELOAD=" + quoted(all) + (sanitizerPreload.empty() ? "" : " ASAN_OPTIONS=detect_leaks=0");
}

std::string bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Pd's -batch runs the scheduler as fast as it goes, without audio; a Pd without it
// runs the same patches (each quits itself) in real time.
const std::string& pdFlags() {
    static const std::string flags = [] {
        const bool batch = shell("pd -help").output.find("-batch") != std::string::npos;
        return std::string("-nogui -nosound -nomidi") + (batch ? " -batch" : "");
    }();
    return flags;
}

class Pd : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell("command -v pd").status != 0) GTEST_SKIP() << "no pd (puredata-core) to run";
        // Short: a description's path has a limit of its own.
        std::string dir = (fs::temp_directory_path() / "pd-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
        fs::create_directories(dir_ / "session");
        for (const char* file : {"robot.wrl", "robot.xml"}) {
            fs::copy_file(fs::path(MARIONETTE_SOURCE_DIR) / "examples/robot" / file, dir_ / file);
            fs::copy_file(fs::path(MARIONETTE_SOURCE_DIR) / "examples/robot" / file, dir_ / "session" / file);
        }
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Plays a patch (lines of Pd's file format, without the canvas line) from another
    // folder than the patch's, so only paths taken from the patch's folder find its files.
    // preload: a library Pd's process holds before the external.
    Ran play(const std::string& name, const std::vector<std::string>& lines, const std::string& preload = "",
             const std::string& externals = MARIONETTE_LIBDIR) {
        std::ofstream patch(dir_ / name);
        patch << "#N canvas 0 0 800 600 12;\n";
        for (const std::string& line : lines) patch << line << "\n";
        patch.close();
        return shell("cd / && " + pdEnvironment(preload) + " timeout 120 pd " + pdFlags() + " -path " + quoted(externals) +
                     " -open " + quoted((dir_ / name).string()));
    }
    // Plays a session script in session/ with the host program.
    Ran session(const std::string& script) {
        std::ofstream(dir_ / "session/run.session") << script;
        return shell("timeout 120 " + quoted(MARIONETTE_BINDIR "/marionette-host") + " --library " +
                     quoted(MARIONETTE_LIBDIR "/libmarionette.so") + " run " +
                     quoted((dir_ / "session/run.session").string()));
    }
    void expectSamePictures(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const std::string ours = bytes(dir_ / name), theirs = bytes(dir_ / "session" / name);
            EXPECT_FALSE(ours.empty()) << name << " was not written by Pd";
            EXPECT_FALSE(theirs.empty()) << name << " was not written by the session";
            EXPECT_TRUE(ours == theirs) << name << " differs from the session's";
        }
    }
    fs::path dir_;
};

// The robot posed by number and by label, walking, frozen: the timeline of the session
// below, Pd's delays standing for its advance steps.
const std::vector<std::string> posePatch = {
    "#X obj 10 10 loadbang;",
    "#X msg 10 40 joint robot_body 35000 \\, joint robot_left_shoulder 45291 \\, 5 5635 \\, joint "
    "robot_left_elbow 50000 \\, 7 40000 \\, snapshot pose.png 320 240 \\, behaviour 2;",
    "#X obj 10 200 marionette robot.wrl;",
    "#X obj 10 230 print out;",
    "#X obj 200 80 delay 500;",
    "#X msg 200 110 snapshot walk.png 320 240;",
    "#X obj 300 80 delay 800;",
    "#X msg 300 110 snapshot walk2.png 320 240 \\, freeze;",
    "#X obj 400 80 delay 1200;",
    "#X msg 400 110 snapshot frozen.png 320 240 \\, ports;",
    "#X obj 500 80 delay 1300;",
    "#X msg 500 110 \\; pd quit;",
    "#X connect 0 0 1 0;", "#X connect 0 0 4 0;", "#X connect 0 0 6 0;", "#X connect 0 0 8 0;",
    "#X connect 0 0 10 0;", "#X connect 1 0 2 0;", "#X connect 2 0 3 0;", "#X connect 4 0 5 0;",
    "#X connect 5 0 2 0;", "#X connect 6 0 7 0;", "#X connect 7 0 2 0;", "#X connect 8 0 9 0;",
    "#X connect 9 0 2 0;", "#X connect 10 0 11 0;"};

const char* poseSession = R"(new m
open m
pick m robot.wrl
send m "robot body" 35000
send m "robot left shoulder" 45291
send m 5 5635
send m "robot left elbow" 50000
send m 7 40000
snapshot m pose.png 320 240
send m "behavior 2" 1
advance 0.5
snapshot m walk.png 320 240
advance 0.3
snapshot m walk2.png 320 240
send m freeze 0
advance 0.4
snapshot m frozen.png 320 240
)";

TEST_F(Pd, APatchPosesTheRobotAsTheSessionOfTheSameTimelineDoes) {
    const Ran pd = play("pose.pd", posePatch);
    EXPECT_EQ(pd.status, 0) << pd.output;
    EXPECT_NE(pd.output.find("out: ready"), std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("out: 6 left robot_left_elbow l_elbow x +"), std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("out: 16 top freeze none none none"), std::string::npos) << pd.output;
    EXPECT_EQ(pd.output.find("error"), std::string::npos) << pd.output;
    const Ran host = session(poseSession);
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"pose.png", "walk.png", "walk2.png", "frozen.png"});
    EXPECT_NE(bytes(dir_ / "walk.png"), bytes(dir_ / "walk2.png"));
    EXPECT_NE(bytes(dir_ / "pose.png"), bytes(dir_ / "walk.png"));
}

TEST_F(Pd, APdThatAlreadyHoldsTheSystemsGlLibraryDrawsTheSamePictures) {
    const Ran gl = shell("ldconfig -p | grep -o '/[^ ]*/libGL\\.so\\.1$' | head -n 1");
    ASSERT_EQ(gl.status, 0);
    const std::string library = gl.output.substr(0, gl.output.find('\n'));
    ASSERT_FALSE(library.empty()) << "no libGL.so.1 on this machine";
    const Ran pd = play("pose.pd", posePatch, library);
    EXPECT_EQ(pd.status, 0) << pd.output;
    const Ran host = session(poseSession);
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"pose.png", "walk.png", "walk2.png", "frozen.png"});
}

TEST(PdProcess, NothingOfOursInPdsProcessDrawsOrOffersADrawingSymbol) {
    const std::string lib = MARIONETTE_LIBDIR;
    // The external shows Pd one symbol of its own (beside the C++ library's templates).
    const Ran external = shell("nm -D --defined-only " + quoted(lib + "/marionette.pd_linux") +
                               " | awk '{print $3}' | grep -v -E '^_Z(T[VIS])?Z?N?K?St'");
    EXPECT_EQ(external.output, "marionette_setup\n");
    // What Pd's process loads with it: no GL, OSMesa or Coin library, and no gl* symbol of
    // ours that could take another GL user's calls.
    const Ran needed = shell("ldd " + quoted(lib + "/marionette.pd_linux") + " " +
                             quoted(lib + "/libmarionette.so"));
    EXPECT_EQ(needed.output.find("libGL"), std::string::npos) << needed.output;
    EXPECT_EQ(needed.output.find("OSMesa"), std::string::npos) << needed.output;
    EXPECT_EQ(needed.output.find("libCoin"), std::string::npos) << needed.output;
    for (const char* file : {"marionette.pd_linux", "libmarionette_embed.so", "libmarionette.so",
                             "libmarionette_framework.so", "libmarionette_toolkit.so",
                             "libmarionette_worldviewer.so", "libmarionette_files.so"}) {
        const Ran symbols = shell("nm -D --defined-only " + quoted(lib + "/" + file) +
                                  " | awk '{print $3}' | grep -E '^(gl|GL|OSMesa|glX|egl)' || true");
        EXPECT_EQ(symbols.output, "") << file;
    }
}

TEST_F(Pd, InstalledIntoAFolderOfItsOwnTheExternalAndItsHelpPatchWork) {
    const fs::path folder = dir_ / "extra/marionette";
    const Ran install = shell(quoted(MARIONETTE_CMAKE) + " --install " + quoted(MARIONETTE_BUILDDIR) +
                              " --component pd --prefix " + quoted(folder.string()));
    ASSERT_EQ(install.status, 0) << install.output;
    const Ran pd = play("pose.pd", posePatch, "", folder.string());
    EXPECT_EQ(pd.status, 0) << pd.output;
    const Ran host = session(poseSession);
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"pose.png", "frozen.png"});

    // The help patch, opened as Pd's Help menu does, makes its object and picks its world.
    const Ran help = play("help.pd", {"#X obj 10 10 loadbang;",
                                      "#X msg 10 40 \\; pd open marionette-help.pd " + folder.string() + ";",
                                      "#X obj 10 70 delay 50;", "#X msg 10 100 \\; pd quit;",
                                      "#X connect 0 0 1 0;", "#X connect 0 0 2 0;", "#X connect 2 0 3 0;"},
                          "", folder.string());
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("marionette-ready: bang"), std::string::npos) << help.output;
    EXPECT_EQ(help.output.find("error"), std::string::npos) << help.output;
    EXPECT_EQ(help.output.find("couldn't create"), std::string::npos) << help.output;
}

TEST_F(Pd, TwoObjectsInOnePatchAreTwoModules) {
    const Ran pd = play("two.pd", {
        "#X obj 10 10 loadbang;",
        "#X msg 10 40 4 45291 \\, snapshot a.png 160 120;",
        "#X msg 200 40 5 5635 \\, snapshot b.png 160 120 \\; pd quit;",
        "#X obj 10 100 marionette robot.wrl;",
        "#X obj 200 100 marionette robot.wrl;",
        "#X connect 0 0 1 0;", "#X connect 0 0 2 0;", "#X connect 1 0 3 0;", "#X connect 2 0 4 0;"});
    EXPECT_EQ(pd.status, 0) << pd.output;
    const Ran host = session("new a\nopen a\npick a robot.wrl\nnew b\nopen b\npick b robot.wrl\n"
                             "send a 4 45291\nsnapshot a a.png 160 120\n"
                             "send b 5 5635\nsnapshot b b.png 160 120\n");
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"a.png", "b.png"});
    EXPECT_NE(bytes(dir_ / "a.png"), bytes(dir_ / "b.png"));
}

TEST_F(Pd, AnObjectDeletedAndMadeAgainIsANewModule) {
    // The object lives in a subpatch that the patch clears and fills again, each time
    // after its world was read (a -batch run waits for a world once Pd's clock is a
    // quarter of a second ahead of real time).
    const std::string make =
        "\\; pd-sub obj 10 10 r cmd \\; pd-sub obj 10 40 marionette robot.wrl \\; pd-sub obj 10 70 "
        "print sub \\; pd-sub connect 0 0 1 0 \\; pd-sub connect 1 0 2 0";
    const Ran pd = play("again.pd", {
        "#N canvas 0 0 300 200 sub 0;",
        "#X restore 10 200 pd sub;",
        "#X obj 10 10 loadbang;",
        "#X msg 10 40 " + make + " \\; cmd 4 45291 \\; cmd snapshot one.png 160 120;",
        "#X obj 200 10 delay 400;",
        "#X msg 200 40 \\; pd-sub clear " + make +
            " \\; cmd snapshot rest.png 160 120 \\; cmd 4 45291 \\; cmd snapshot two.png 160 120;",
        "#X obj 400 10 delay 800;",
        "#X msg 400 40 \\; pd-sub clear \\; pd quit;",
        "#X connect 1 0 2 0;", "#X connect 1 0 3 0;", "#X connect 3 0 4 0;", "#X connect 1 0 5 0;",
        "#X connect 5 0 6 0;"});
    EXPECT_EQ(pd.status, 0) << pd.output;
    std::size_t readies = 0;
    for (std::size_t at = 0; (at = pd.output.find("sub: ready", at)) != std::string::npos; ++at) ++readies;
    EXPECT_EQ(readies, 2u) << pd.output;
    const Ran host = session("new m\nopen m\npick m robot.wrl\nsnapshot m rest.png 160 120\n"
                             "send m 4 45291\nsnapshot m one.png 160 120\n");
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"one.png", "rest.png"});
    EXPECT_EQ(bytes(dir_ / "two.png"), bytes(dir_ / "one.png"));
}

// Deleted while its world is read, or while Pd quits, an object still does what the patch
// asked of it meanwhile.
TEST_F(Pd, WhatAnObjectIsToldWhileItsWorldIsReadIsDoneWhenItIsDeletedOrPdQuits) {
    const Ran pd = play("gone.pd", {
        "#N canvas 0 0 300 200 sub 0;",
        "#X obj 10 10 r cmd;",
        "#X obj 10 40 marionette robot.wrl;",
        "#X connect 0 0 1 0;",
        "#X restore 10 200 pd sub;",
        "#X obj 10 10 loadbang;",
        "#X msg 10 40 \\; cmd 4 45291 \\; cmd snapshot gone.png 160 120 \\; pd-sub clear;",
        "#X obj 200 100 marionette robot.wrl;",
        "#X msg 200 40 5 5635 \\, snapshot quit.png 160 120 \\; pd quit;",
        "#X connect 1 0 2 0;", "#X connect 1 0 4 0;", "#X connect 4 0 3 0;"});
    EXPECT_EQ(pd.status, 0) << pd.output;
    EXPECT_EQ(pd.output.find("error"), std::string::npos) << pd.output;
    const Ran host = session("new a\nopen a\npick a robot.wrl\nnew b\nopen b\npick b robot.wrl\n"
                             "send a 4 45291\nsnapshot a gone.png 160 120\n"
                             "send b 5 5635\nsnapshot b quit.png 160 120\n");
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"gone.png", "quit.png"});
}

// Pd's numbers are floats: one past what an int holds, an infinite one or a fraction
// where an integer is meant is refused with the number (a cast would be undefined: the
// sanitizers' build stops at one), and Pd goes on.
TEST_F(Pd, NumbersNoIntHoldsAreRefusedWithTheNumber) {
    const Ran pd = play("numbers.pd", {
        "#X obj 10 10 loadbang;",
        "#X obj 10 100 marionette robot.wrl;",
        "#X obj 10 130 print said;",
        "#X msg 10 40 1e+30 5 \\, 1e+39 5 \\, -3 5 \\, 4 1e+30 \\, 4 2.5 \\, joint robot_left_elbow 1e+39 \\, "
        "behaviour 1e+30 \\, snapshot x.png 1e+30 10 \\, 4 45291;",
        "#X obj 200 40 delay 10;",
        "#X msg 200 70 \\; pd quit;",
        "#X connect 0 0 3 0;", "#X connect 1 0 2 0;", "#X connect 3 0 1 0;", "#X connect 0 0 4 0;",
        "#X connect 4 0 5 0;"});
    EXPECT_EQ(pd.status, 0) << pd.output;
    for (const char* said : {"marionette: no input 1e+30: an input number is a whole number from 0",
                             "marionette: no input inf: an input number is a whole number from 0",
                             "marionette: no input -3: an input number is a whole number from 0",
                             "marionette: the value 1e+30 is not a whole number from -2147483648 to 2147483647",
                             "marionette: the value 2.5 is not a whole number from -2147483648 to 2147483647",
                             "marionette: the value inf is not a whole number",
                             "marionette: no behaviour 1e+30: a behaviour is a whole number from 0",
                             "marionette: a picture of 1e+30 x 10 pixels: its sides are whole numbers"})
        EXPECT_NE(pd.output.find(said), std::string::npos) << said << "\n" << pd.output;
    EXPECT_EQ(pd.output.find("no input -2147483648"), std::string::npos) << pd.output;
    EXPECT_EQ(pd.output.find("runtime error"), std::string::npos) << pd.output;
}

TEST_F(Pd, MissingAndHostileWorldsAreErrorsOnTheOutletAndTheConsoleAndPdGoesOn) {
    {
        std::string text = "#VRML V2.0 utf8\n";  // so deep that reading it crashes the reader
        for (int i = 0; i < 20000; ++i) text += "Group{children[";
        for (int i = 0; i < 20000; ++i) text += "]}";
        std::ofstream(dir_ / "deep.wrl") << text << "\n";
    }
    const Ran pd = play("bad.pd", {
        "#X obj 10 10 loadbang;",
        "#X obj 10 100 marionette nothere.wrl;",
        "#X obj 10 130 print missing;",
        "#X obj 200 100 marionette deep.wrl;",
        "#X obj 200 130 print hostile;",
        "#X msg 200 40 4 45291 \\, joint robot_tail 3 \\, world robot.wrl \\, 4 45291 \\, snapshot after.png 160 120 \\, snapshot "
        "nofolder/x.png 160 120;",
        "#X obj 400 40 delay 10;",
        "#X msg 400 70 \\; pd quit;",
        "#X connect 0 0 5 0;", "#X connect 1 0 2 0;", "#X connect 3 0 4 0;", "#X connect 5 0 3 0;",
        "#X connect 0 0 6 0;", "#X connect 6 0 7 0;"});
    EXPECT_EQ(pd.status, 0) << pd.output;
    const std::string missing = "can't pick the world " + (dir_ / "nothere.wrl").string() + ": file does not exist";
    EXPECT_NE(pd.output.find("marionette: " + missing), std::string::npos) << pd.output;
    // The outlet says the kind, one of a few fixed words; the console says the text.
    EXPECT_NE(pd.output.find("missing: error world"), std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("marionette: The world could not be read: the reader "),
              std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("hostile: error"), std::string::npos) << pd.output;
    // A label the world does not have is said; the object then takes another world.
    EXPECT_NE(pd.output.find("marionette: no input labelled 'robot_tail'"), std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("hostile: ready"), std::string::npos) << pd.output;
    // A picture is written while Pd goes on; what went wrong comes on the outlet after.
    EXPECT_NE(pd.output.find("marionette: can't write '" + (dir_ / "nofolder/x.png").string() + "': "),
              std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("hostile: error file"), std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("hostile: error argument"), std::string::npos) << "robot_tail: " << pd.output;
    // No error text became a Pd symbol: none reaches the outlet.
    EXPECT_EQ(pd.output.find("hostile: error can't"), std::string::npos) << pd.output;
    EXPECT_EQ(pd.output.find("missing: error can't"), std::string::npos) << pd.output;
    const Ran host = session("new m\nopen m\npick m robot.wrl\nsend m 4 45291\nsnapshot m after.png 160 120\n");
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"after.png"});
}

}  // namespace

// Hands, Rest and poses: a walk with the left shoulder held by hand, a pose kept, Rest,
// the pose recalled over half a second; the session of the same timeline draws the same.
TEST_F(Pd, HandsRestAndPosesAreTheSessionsOwn) {
    const Ran pd = play("hands.pd", {
        "#X obj 10 10 loadbang;",
        "#X msg 10 40 hands hold \\, behaviour 2 \\, joint robot_left_shoulder 50000;",
        "#X obj 10 200 marionette robot.wrl;",
        "#X obj 10 230 print out;",
        "#X obj 200 80 delay 400;",
        "#X msg 200 110 snapshot held.png 320 240 \\, keep up \\, rest;",
        "#X obj 300 80 delay 900;",
        "#X msg 300 110 snapshot rested.png 320 240 \\, pose up 0.5 \\, pose nope \\, hands sometimes;",
        "#X obj 400 80 delay 1150;",
        "#X msg 400 110 snapshot half.png 320 240;",
        "#X obj 500 80 delay 1400;",
        "#X msg 500 110 snapshot landed.png 320 240 \\, hands off;",
        "#X obj 600 80 delay 1500;",
        "#X msg 600 110 \\; pd quit;",
        "#X connect 0 0 1 0;", "#X connect 0 0 4 0;", "#X connect 0 0 6 0;", "#X connect 0 0 8 0;",
        "#X connect 0 0 10 0;", "#X connect 0 0 12 0;", "#X connect 1 0 2 0;", "#X connect 2 0 3 0;",
        "#X connect 4 0 5 0;", "#X connect 5 0 2 0;", "#X connect 6 0 7 0;", "#X connect 7 0 2 0;",
        "#X connect 8 0 9 0;", "#X connect 9 0 2 0;", "#X connect 10 0 11 0;", "#X connect 11 0 2 0;",
        "#X connect 12 0 13 0;"});
    EXPECT_EQ(pd.status, 0) << pd.output;
    EXPECT_NE(pd.output.find("out: ready"), std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("has no pose named 'nope'"), std::string::npos) << pd.output;
    EXPECT_NE(pd.output.find("hands are `hold`, `off` or a number of seconds above 0, not 'sometimes'"),
              std::string::npos) << pd.output;
    const Ran host = session(R"(hands hold
new m
open m
pick m robot.wrl
send m "behavior 2" 1
send m "robot left shoulder" 50000
advance 0.4
snapshot m held.png 320 240
keep m up
rest m
advance 0.5
snapshot m rested.png 320 240
pose m up 0.5
advance 0.25
snapshot m half.png 320 240
advance 0.25
snapshot m landed.png 320 240
)");
    ASSERT_EQ(host.status, 0) << host.output;
    expectSamePictures({"held.png", "rested.png", "half.png", "landed.png"});
    EXPECT_NE(bytes(dir_ / "half.png"), bytes(dir_ / "landed.png"));
    EXPECT_NE(bytes(dir_ / "rested.png"), bytes(dir_ / "half.png"));
}
