// `live --frames` as the frames land on disk: the last frame after a signal, and a disk
// that fills up and empties again (a small tmpfs of the test's own, in a mount namespace
// of its own so nothing of it is seen outside).
#include "live/LiveChild.h"
#include "support/Support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <chrono>
#include <thread>

namespace {

using live::Child;

// Runs the live command with --frames and judges it by what it leaves behind: the PNG files in a
// folder, the summary and the exit status. Each test starts a Child, waits until it listens, lets
// frames come or fail, then disturbs the run with a late message, a killed process or a full disk.
// The summary is read only after the signal and wait(), and its counts are held against the files
// and the numbers in their names.
std::vector<std::string> framesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The number inside a frame's name: m-000042.png gives 42, and a name of another shape leaves -1.
long long numberOf(const std::string& file) {
    long long number = -1;
    std::sscanf(file.c_str(), "m-%lld.png", &number);
    return number;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LiveFrames, SigintWritesEveryFrameWaitingAndTheLastIsTheSceneAsTheRunLeftIt) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // The reference comes from a session that is sent the same value: expected[1] is the call it
    // makes, after.png the picture the last frame must equal byte for byte.
    const std::vector<std::string> expected =
        live::sessionTrace(dir.path(""), "send m 0 40000\n", dir.path("after.png"));
    Child child({"live", network, "--osc-port", "0", "--open", "--frames", dir.path("seq"), "--sequence",
                 "--trace"},
                dir.path(""));
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    EXPECT_TRUE(live::waitFor([&] { return framesIn(dir.path("seq")).size() >= 3; }));
    EXPECT_EQ(live::oscsend(port, "/m/0 i 40000"), 0);
    // The signal must not overtake the message, so the call has to be in the trace first. The
    // newline keeps a half-written line from matching.
    EXPECT_TRUE(live::waitFor([&] { return child.out().find(expected[1] + "\n") != std::string::npos; }));
    child.signal(SIGINT);  // at once: the frames of the new pose are still to be written
    ASSERT_EQ(child.wait(), 0) << child.err();

    const std::vector<std::string> files = framesIn(dir.path("seq"));
    ASSERT_FALSE(files.empty());
    // The names are sorted and their numbers padded with zeros, so back() is the latest frame.
    EXPECT_EQ(live::readFile(dir.path("seq/" + files.back())), live::readFile(dir.path("after.png")))
        << files.back();
    const std::string out = child.out();
    EXPECT_EQ(static_cast<long long>(files.size()), live::summaryValue(out, "frames written")) << out;
    // A dropped frame uses up a number too: 40 written and 2 dropped end at m-000042.png.
    EXPECT_EQ(numberOf(files.back()),
              live::summaryValue(out, "frames written") + live::summaryValue(out, "frames dropped"));
    EXPECT_EQ(live::summaryValue(out, "frames not written"), 0);
}

// The processes that pid started and that still run.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::istringstream in(live::readFile("/proc/" + std::to_string(pid) + "/task/" +
                                         std::to_string(pid) + "/children"));
    for (pid_t child; in >> child;)
        if (!support::isReadyProcess(child)) children.push_back(child);
    return children;
}

TEST(LiveFrames, AViewerWhoseSceneDiedCountsAFrameAPeriodNotATurn) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    Child child({"live", network, "--osc-port", "0", "--open", "--frames", dir.path("frames"), "--fps", "10",
                 "--size", "160", "120"},
                dir.path(""));
    ASSERT_GT(child.waitUntilListening(), 0) << child.err();
    EXPECT_TRUE(live::waitFor([&] { return !framesIn(dir.path("frames")).empty(); }));
    const std::vector<pid_t> scenes = childrenOf(child.pid());
    // With exactly one child there is no doubt about which process gets the SIGKILL.
    ASSERT_EQ(scenes.size(), 1u);
    kill(scenes[0], SIGKILL);
    EXPECT_TRUE(live::waitFor([&] { return child.err().find("was not written") != std::string::npos; }))
        << child.err();
    // The clock starts after the first failure was seen, so failures before this point are not
    // covered by the measured time; the 3 added to the upper bound below leaves room for them.
    const auto killed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 1) << child.err();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    const long long notWritten = live::summaryValue(child.out(), "frames not written");
    EXPECT_GE(notWritten, 2) << child.out();
    // At 10 frames a second, 1.15 s allows 11 + 3 = 14 failures. A count that rose with each turn
    // of the program's loop would go far past that.
    EXPECT_LE(notWritten, static_cast<long long>(seconds * 10) + 3) << child.out();
    EXPECT_EQ(countOf(child.err(), "was not written"), 1) << child.err();
}

TEST(LiveFrames, AFullDiskIsSaidOnceFramesComeBackWhenItEmptiesAndTheRunEndsWithTheCount) {
    support::TempDir dir;
    const std::string disk = dir.path("disk");
    // A tmpfs of 2 MiB, small enough to fill at once. Where it can't be mounted the test is
    // skipped with the reason, not failed.
    if (const std::string why = live::privateTmpfs(disk, 2 << 20); !why.empty()) GTEST_SKIP() << why;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    const std::string filler = live::fill(disk);

    Child child({"live", network, "--osc-port", "0", "--open", "--frames", disk, "--sequence", "--fps",
                 "20", "--size", "160", "120"},
                dir.path(""));
    ASSERT_GT(child.waitUntilListening(), 0) << child.err();
    EXPECT_TRUE(live::waitFor([&] { return child.err().find("No space left on device") != std::string::npos; }))
        << child.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few more frames fail
    EXPECT_TRUE(framesIn(disk).empty());
    // Removing the filler gives the space back while the program runs on, so the same run has to
    // recover.
    std::filesystem::remove(filler);
    EXPECT_TRUE(live::waitFor([&] { return framesIn(disk).size() >= 3; })) << child.err();
    child.signal(SIGTERM);
    // Frames that were lost make the exit status 1, even though later ones were written.
    EXPECT_EQ(child.wait(), 1) << child.err();

    const std::string out = child.out(), err = child.err();
    const long long notWritten = live::summaryValue(out, "frames not written");
    EXPECT_GE(notWritten, 2) << out;
    EXPECT_EQ(countOf(err, "No space left on device"), 1) << err;
    EXPECT_NE(err.find(std::to_string(notWritten) + " frames were not written"), std::string::npos) << err;
    const std::vector<std::string> files = framesIn(disk);
    EXPECT_EQ(static_cast<long long>(files.size()), live::summaryValue(out, "frames written"));
    // The numbers go on through the failures: those frames are the gaps.
    EXPECT_EQ(numberOf(files.back()), live::summaryValue(out, "frames written") +
                                          live::summaryValue(out, "frames dropped") + notWritten);
    // The failures come first and use up the low numbers: after 8 of them the first file has to be
    // numbered 8 or higher.
    EXPECT_GT(numberOf(files.front()), notWritten - 1);
    // Counts whatever is in the folder, where framesIn sees .png files only, so a leftover with
    // another extension makes the two differ.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(disk)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, files.size()) << "no temporary is left beside the frames";
    // Takes the mount away before dir is destroyed, since a folder that is still a mount point
    // can't be removed. MNT_DETACH works even while something in it is in use.
    umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace

namespace {

// Frames asked for faster than they can be made: every slot that goes by with no frame is
// counted, for the run and for the viewer, so the summary's figures add up to the run's time.
TEST(LiveFrames, SlotsThatGoByWithNoFrameAreCountedAsMissed) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    Child child({"live", network, "--osc-port", "0", "--open", "--frames", dir.path("big"), "--sequence", "--size", "1920",
                 "1080", "--fps", "240"},
                dir.path(""));
    ASSERT_GT(child.waitUntilListening(), 0) << child.err();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(live::waitFor([&] { return framesIn(dir.path("big")).size() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 0) << child.err();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string out = child.out();
    const long long written = live::summaryValue(out, "frames written");
    const long long missed = live::summaryValue(out, "frame slots missed");
    // A 1920 x 1080 frame takes longer than a 240th of a second to draw here.
    EXPECT_GT(missed, 0) << out;
    EXPECT_NE(out.find("frame slots missed by m: " + std::to_string(missed) + "\n"), std::string::npos) << out;
    // Made and missed together cover the run's slots (its start and end aside).
    EXPECT_LE(written + missed, static_cast<long long>(seconds * 240) + 24) << out;
    EXPECT_GE(written + missed, static_cast<long long>(0.5 * 0.5 * 240)) << out;
}

}  // namespace
