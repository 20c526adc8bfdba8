// World processes that misbehave in time, by a stand-in for the world program (StandIn.cpp)
// beside a real figure: one that answers each picture after 15 s drops only its own
// frames, a signal while its picture is awaited ends the run at once, and one that writes
// replies nobody asked for is ended while the host's memory stays flat.
#include "Hostile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using live::Child;

// A folder where the host finds the stand-in as its world program: the host's library of
// the world viewer looks for it beside itself (lib/../bin), and is found first in lib/.
class StandIn {
public:
    explicit StandIn(support::TempDir& dir) : lib_(dir.path("standin/lib")) {
        fs::create_directories(dir.path("standin/bin"));
        fs::create_directories(lib_);
        fs::create_symlink(MARIONETTE_STANDIN, dir.path("standin/bin/marionette-world"));
        fs::create_symlink(std::string(MARIONETTE_LIBDIR) + "/libmarionette_worldviewer.so",
                           lib_ + "/libmarionette_worldviewer.so");
    }
    // The host started with it (each world process started as a program: the ready
    // process would fork the real one).
    void start(std::optional<Child>* host, const std::vector<std::string>& arguments,
               const std::string& folder) const {
        const char* had = std::getenv("LD_LIBRARY_PATH");
        const std::string before = had ? had : "";
        setenv("LD_LIBRARY_PATH", (lib_ + (before.empty() ? "" : ":" + before)).c_str(), 1);
        setenv("MARIONETTE_WORLD_READY", "0", 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanBefore = asan ? asan : "";
        if (asan) setenv("ASAN_OPTIONS", (asanBefore + ":quarantine_size_mb=8").c_str(), 1);
        host->emplace(arguments, folder);
        if (asan) setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
        unsetenv("MARIONETTE_WORLD_READY");
        if (had)
            setenv("LD_LIBRARY_PATH", before.c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }

private:
    std::string lib_;
};

// A network of a real figure `fine` and one whose world's name gives it the stand-in.
std::string makeNetwork(support::TempDir& dir, const std::string& other) {
    const std::string world = dir.path(other + ".wrl");
    fs::copy_file(live::robotWorld(), world);
    live::writeFile(dir.path("make.session"), "new fine\nopen fine\npick fine " + live::robotWorld() + "\nnew " +
                                                  other + "\nopen " + other + "\npick " + other + " " + world +
                                                  "\nsave net.txt\n");
    const live::Ran made = live::runHost("run " + dir.path("make.session"), dir.path(""));
    return made.status == 0 ? dir.path("net.txt") : std::string();
}

long framesOf(const std::string& folder, const std::string& module) {
    long count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().filename().string().rfind(module + "-", 0) == 0) ++count;
    return count;
}

long residentKiB(pid_t pid) {
    for (const std::string& line : live::linesOf(live::readFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A live run of the real figure `fine` and the stand-in's `other`, writing 80 x 60
// frames of both at 20 fps (or, with a panel, serving it instead), once it listens.
void startBeside(support::TempDir& dir, const std::string& other, std::optional<Child>* host, bool panel = false) {
    const std::string network = makeNetwork(dir, other);
    ASSERT_FALSE(network.empty());
    std::vector<std::string> arguments{"live", network, "--osc-port", "0", "--open", "--fps", "20", "--size", "80", "60"};
    if (panel)
        arguments.insert(arguments.end(), {"--http", "0"});
    else
        arguments.insert(arguments.end(), {"--frames", dir.path("frames"), "--sequence"});
    StandIn(dir).start(host, arguments, dir.path(""));
    ASSERT_GT((*host)->waitUntilListening(), 0) << (*host)->err();
}

// A page of the web panel, as far as its pictures go: the socket opened, then each
// picture the program sends counted by the module it is of.
class PicturePage {
public:
    explicit PicturePage(const std::string& hostPort)
        : fd_(live::panelSocket(std::atoi(hostPort.substr(hostPort.rfind(':') + 1).c_str()), "/socket")),
          open_(fd_ >= 0) {}
    ~PicturePage() { close(fd_); }
    bool open() const { return open_; }
    // Reads what came; answers how many pictures of `module` came so far.
    long pictures(const std::string& module) {
        char chunk[65536];
        for (ssize_t got; (got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) bytes_.append(chunk, got);
        // Whole frames from the server (unmasked): binary ones are pictures, named first.
        for (;;) {
            if (bytes_.size() < 2) break;
            const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes_[i]); };
            std::size_t head = 2, length = at(1) & 0x7f;
            if (length == 126) {
                if (bytes_.size() < 4) break;
                length = at(2) << 8 | at(3);
                head = 4;
            } else if (length == 127) {
                if (bytes_.size() < 10) break;
                length = 0;
                for (int i = 2; i < 10; ++i) length = length << 8 | at(i);
                head = 10;
            }
            if (bytes_.size() < head + length) break;
            if ((at(0) & 0x0f) == 2 && length >= 2) {
                const std::size_t name = at(head) << 8 | at(head + 1);
                ++counts_[bytes_.substr(head + 2, name)];
            }
            bytes_.erase(0, head + length);
        }
        return counts_[module];
    }

private:
    int fd_ = -1;
    bool open_ = false;
    std::string bytes_;
    std::map<std::string, long> counts_;
};

TEST(StandIn, ASlowWorldProcessDropsOnlyItsOwnFramesAndASignalEndsTheRunWhileItsPictureIsAwaited) {
    support::TempDir dir;
    std::optional<Child> started;
    ASSERT_NO_FATAL_FAILURE(startBeside(dir, "slow", &started));
    Child& host = *started;
    // 40 frames of the real figure take 2 s at 20 fps; held back by the slow one's 15 s a
    // picture, they would take ten minutes.
    ASSERT_TRUE(live::waitFor([&] { return framesOf(dir.path("frames"), "fine") >= 40 || !host.running(); }, 60))
        << host.err();
    ASSERT_TRUE(host.running()) << host.err();
    EXPECT_EQ(framesOf(dir.path("frames"), "slow"), 0);

    // Its first picture is still awaited (15 s): the run ends all the same, at once.
    const auto signalled = std::chrono::steady_clock::now();
    host.signal(SIGINT);
    EXPECT_EQ(host.wait(30), 0) << host.err();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // One second is the promise; a sanitizer's or valgrind's host takes longer to end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(took, 3.0);
#else
    if (!hostile::underValgrind()) {
        EXPECT_LT(took, 1.0);
    }
#endif
    const std::string out = host.out();
    EXPECT_NE(host.err().find("stopped by SIGINT"), std::string::npos) << host.err();
    EXPECT_EQ(live::summaryValue(out, "frames not written"), 0) << out;
    EXPECT_GE(live::summaryValue(out, "frame slots missed by slow"), 30) << out;
    // The real figure's frames are whole, the last one too.
    const long fine = framesOf(dir.path("frames"), "fine");
    EXPECT_GE(fine, 41);
    char last[32];
    std::snprintf(last, sizeof last, "fine-%06ld.png", fine);
    EXPECT_EQ(hostile::pixelsOf(dir.path("frames/") + last, PNG_FORMAT_RGBA).size(), 80u * 60 * 4) << last;
}

// A world process that answers each picture after 75 ms, at 20 fps (a slot is 50 ms): a
// picture in after its next slot began fills its own slot, and the next one is asked for
// at once rather than at the slot after, so it loses a slot only now and then (one in
// three at this pace), where waiting for the next slot lost every other one; every slot
// is counted, filled or missed, and the real figure beside it keeps its rate.
TEST(StandIn, APictureALittleLateFillsItsSlotAndTheNextIsAskedAtOnce) {
    if (hostile::underValgrind()) GTEST_SKIP() << "paced in milliseconds";
    support::TempDir dir;
    std::optional<Child> started;
    ASSERT_NO_FATAL_FAILURE(startBeside(dir, "late", &started));
    Child& host = *started;
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(live::waitFor([&] { return framesOf(dir.path("frames"), "late") >= 30 || !host.running(); }, 60))
        << host.err();
    host.signal(SIGINT);
    ASSERT_EQ(host.wait(30), 0) << host.err();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const std::string out = host.out();
    const long late = framesOf(dir.path("frames"), "late");
    const long missed = live::summaryValue(out, "frame slots missed by late");
    EXPECT_GT(missed, 0) << out;
    // Filled or missed, every slot of the run is counted (its start and end aside).
    EXPECT_LE(static_cast<double>(late + missed), seconds * 20 + 4) << out;
    EXPECT_GE(static_cast<double>(late + missed), (seconds - 0.6) * 20) << out;
    EXPECT_GT(static_cast<double>(late) / static_cast<double>(late + missed), 0.58) << out;
    EXPECT_GE(framesOf(dir.path("frames"), "fine"), static_cast<long>(seconds * 20 * 0.5)) << out;
}

// The web panel draws each figure's picture for its pages: a slow one's does not hold the
// others' back (it did: every picture was drawn in turn and waited for).
TEST(StandIn, ASlowWorldProcessHoldsNoOtherFiguresPicturesForTheWebPanel) {
    support::TempDir dir;
    std::optional<Child> started;
    ASSERT_NO_FATAL_FAILURE(startBeside(dir, "slow", &started, true));
    Child& host = *started;
    PicturePage page(host.waitForPanel());
    ASSERT_TRUE(page.open()) << host.err();
    // 20 a second: 30 take 1.5 s; held back by the slow one's 15 s, about 7 minutes.
    EXPECT_TRUE(live::waitFor([&] { return page.pictures("fine") >= 30 || !host.running(); }, 60)) << host.err();
    EXPECT_EQ(page.pictures("slow"), 0);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(30), 0) << host.err();
}

TEST(StandIn, AWorldProcessThatRepliesUnaskedIsEndedAndTheHostsMemoryStaysFlat) {
    support::TempDir dir;
    std::optional<Child> started;
    ASSERT_NO_FATAL_FAILURE(startBeside(dir, "flood", &started));
    Child& host = *started;
    const std::string said = "The world viewer stopped: the scene sent replies it was not asked for";
    ASSERT_TRUE(live::waitFor([&] { return host.err().find(said) != std::string::npos || !host.running(); }, 60))
        << host.err();
    ASSERT_TRUE(host.running()) << host.err();
    // It was ended at its flood's first bytes: the host holds none of them, and keeps
    // drawing the other figure.
    const long before = residentKiB(host.pid());
    const long fineBefore = framesOf(dir.path("frames"), "fine");
    ASSERT_TRUE(live::waitFor([&] { return framesOf(dir.path("frames"), "fine") >= fineBefore + 40; }, 60));
    const long after = residentKiB(host.pid());
    // A sanitizer holds freed memory back for a while (8 MiB of it here).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(after - before, 12 << 10) << before << " KiB, then " << after << " KiB";
#else
    EXPECT_LT(after - before, 4 << 10) << before << " KiB, then " << after << " KiB";
#endif
    host.signal(SIGTERM);
    // Its frames are not written from then on, as for a world process that crashed.
    EXPECT_EQ(host.wait(), 1) << host.err();
    EXPECT_GE(live::summaryValue(host.out(), "frames not written"), 1) << host.out();
    const std::string err = host.err(), message = "message \"" + said + "\"";
    EXPECT_EQ(err.find(message), err.rfind(message)) << "said once: " << err;
}

}  // namespace
