// Every hostile world, picked in the real program as a user picks it: the program goes
// on, says why the world was refused (or shows it without what it may not read), and
// the same module then picks the example robot and draws it.
#include "Hostile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

enum class Outcome {
    stopped,  // the reader died, ran out of time or of memory: said in the message box
    refused,  // the world is refused with the reason given
    shown,    // the world is shown without what it may not open
};

struct Case {
    const char* file;
    bool made;  // by make-hostile-worlds.py (else in tests/fixtures/hostile)
    Outcome outcome;
    const char* says;  // part of the message box text
    bool onlyEatsMemory;  // then the time limit may come first on a busy machine
};

class Corpus : public ::testing::TestWithParam<Case> {};

TEST_P(Corpus, TheHostGoesOnSaysWhyAndThenDrawsTheExample) {
    const Case& c = GetParam();
    if (c.onlyEatsMemory && !hostile::memoryLimited)
        GTEST_SKIP() << "no memory limit for world processes in this build";
    const std::string world = c.made ? hostile::madeWorld(c.file) : hostile::repoWorld(c.file);
    ASSERT_FALSE(c.made && hostile::madeFolder().empty()) << "make-hostile-worlds.py failed";
    support::TempDir dir;
    const std::string picture = dir.path("robot.png");
    live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m \"" + world + "\"\npick m " +
                                                  live::robotWorld() + "\nsnapshot m " + picture +
                                                  " 160 120\n");
    const live::Ran r = live::runHost("run --trace --world-seconds 6 --world-memory 384 " +
                                          dir.path("pick.session"),
                                      dir.path(""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = live::linesOf(r.out);
    // loadWorld HOSTILE, [its message], loadWorld ROBOT, and nothing after.
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines.front(), "loadWorld " + world);
    EXPECT_EQ(lines.back(), "loadWorld " + live::robotWorld()) << r.out;
    const std::string message = lines.size() == 3 ? lines[1] : "";
    switch (c.outcome) {
        case Outcome::stopped:
            EXPECT_EQ(message.rfind("message \"The world could not be read: the reader ", 0), 0u)
                << r.out;
            break;
        case Outcome::refused:
            EXPECT_EQ(message.rfind("message \"Can't load world '" + world + "': ", 0), 0u) << r.out;
            break;
        case Outcome::shown: EXPECT_EQ(lines.size(), 2u) << r.out; break;
    }
    EXPECT_TRUE(message.find(c.says) != std::string::npos ||
                (c.onlyEatsMemory && message.find("took longer than 6 s") != std::string::npos))
        << r.out;
    EXPECT_GT(hostile::pixelsUnlikeTheCorner(picture), 500) << "the robot is not drawn";
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, Corpus,
    ::testing::Values(
        // names of 70,000 characters: a heap overflow in the engine's reader
        Case{"long-def.wrl", true, Outcome::stopped, "crashed", false},
        Case{"long-use.wrl", true, Outcome::stopped, "crashed", false},
        Case{"long-type.wrl", true, Outcome::stopped, "crashed", false},
        Case{"long-field.wrl", true, Outcome::stopped, "crashed", false},
        Case{"long-route.wrl", true, Outcome::stopped, "crashed", false},
        // what holds or makes itself, and depth: the stack runs out
        Case{"ancestor.wrl", false, Outcome::stopped, "", false},
        Case{"proto-self.wrl", false, Outcome::stopped, "", false},
        Case{"inline-self.wrl", false, Outcome::stopped, "", true},
        Case{"externproto-self.wrl", false, Outcome::stopped, "", true},
        Case{"nested.wrl", true, Outcome::stopped, "", false},
        // indices of 10^9 while drawing: found by the first picture, at the pick
        Case{"colour-index.wrl", false, Outcome::stopped, "crashed", false},
        Case{"texcoord-index.wrl", false, Outcome::stopped, "crashed", false},
        Case{"line-index.wrl", false, Outcome::stopped, "crashed", false},
        // devices and FIFOs: refused at once, never waited on
        Case{"inline-devzero.wrl", false, Outcome::shown, "", false},
        Case{"file-devzero.wrl", false, Outcome::shown, "", false},
        Case{"externproto-devzero.wrl", false, Outcome::refused, "/dev/zero", false},
        Case{"texture-fifo.wrl", true, Outcome::shown, "", false},
        Case{"fifo.wrl", true, Outcome::refused, "not a regular file", false},
        // memory without end: the limit
        Case{"bomb.wrz", true, Outcome::stopped, "needed more than 384 MiB", true},
        Case{"gzip-inline.wrl", true, Outcome::stopped, "needed more than 384 MiB", true},
        Case{"protos-doubling.wrl", false, Outcome::stopped, "needed more than 384 MiB", true},
        // a reader that takes minutes: the time limit
        Case{"string.wrl", true, Outcome::stopped, "took longer than 6 s", false},
        // not VRML97
        Case{"inventor.wrl", false, Outcome::refused, "an Inventor file, not a VRML97 world", false},
        Case{"vrml1.wrl", false, Outcome::refused, "not a VRML97 world", false},
        Case{"gzip-externproto-inventor.wrl", true, Outcome::refused, "inventor.wrl.gz", false}));

}  // namespace

namespace {

// What an Inline brings in is read only when it is VRML97 too, plain or gzip'd: an Inline
// of an Inventor or a VRML 1.0 file shows nothing, beside an Inline of a VRML97 world
// that shows its figure.
struct Inlined {
    const char* file;
    bool made;  // by make-hostile-worlds.py (else in tests/fixtures/hostile)
    bool shown;
};

class Inline : public ::testing::TestWithParam<Inlined> {};

TEST_P(Inline, OnlyAVrml97FileIsBroughtIn) {
    const Inlined& c = GetParam();
    ASSERT_FALSE(c.made && hostile::madeFolder().empty()) << "make-hostile-worlds.py failed";
    const std::string world = c.made ? hostile::madeWorld(c.file) : hostile::repoWorld(c.file);
    support::TempDir dir;
    const std::string picture = dir.path("inline.png");
    live::writeFile(dir.path("inline.session"),
                    "new m\nopen m\npick m " + world + "\nsnapshot m " + picture + " 80 60\n");
    const live::Ran r = live::runHost("run --trace " + dir.path("inline.session"), dir.path(""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("message"), std::string::npos) << r.out;
    if (c.shown)
        EXPECT_GT(hostile::pixelsUnlikeTheCorner(picture), 100) << "the VRML97 inline is not shown";
    else
        EXPECT_EQ(hostile::pixelsUnlikeTheCorner(picture), 0) << "the other format was read";
}

INSTANTIATE_TEST_SUITE_P(Files, Inline,
                         ::testing::Values(Inlined{"inline-inventor.wrl", false, false},
                                           Inlined{"inline-vrml97.wrl", false, true},
                                           Inlined{"gzip-inline-inventor.wrl", true, false},
                                           Inlined{"gzip-inline-vrml1.wrl", true, false},
                                           Inlined{"gzip-inline-lit.wrl", true, true}));

}  // namespace
