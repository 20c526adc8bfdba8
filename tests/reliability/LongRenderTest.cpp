// Renders that would run for hours or fill the disk ask first: a take that would make 25
// million frames is refused before anything starts, with its numbers; a render whose disk
// fills as it goes stops with a clear message before the disk is full.
#include "live/LiveChild.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(LongRender, TwentyFiveMillionFramesAreRefusedBeforeTheyStart) {
    support::TempDir dir;
    dir.write("take.session", "take\nnew m\nopen m\npick m \"" + live::robotWorld() + "\"\nadvance 1000000\n");
    const auto start = std::chrono::steady_clock::now();
    live::Ran r = live::runHost("run " + dir.path("take.session") + " --frames " + dir.path("out") + " --sequence",
                                dir.path(""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the script would render 25000001 frames of each viewer (1000000 s at 25 fps, about "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("more than --max-frames 500000"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path("out"))) << "nothing is made before it is allowed";
    // Allowed that many, it is still more than the disk holds.
    r = live::runHost("run " + dir.path("take.session") + " --frames " + dir.path("out") +
                          " --sequence --max-frames 30000000",
                      dir.path(""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the render would take about 7152.6 GiB a viewer on disk, and "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path("out")));
}

// The disk fills meanwhile (another program writes to it): the render stops at the next
// batch of frames, with where and how much is left, and exits 1.
TEST(LongRender, ARenderStopsWhenItsDiskIsNearlyFull) {
    support::TempDir dir;
    const std::string disk = dir.path("disk");
    if (const std::string why = live::privateTmpfs(disk, 64 << 20); !why.empty()) GTEST_SKIP() << why;
    dir.write("take.session", "new m\nopen m\npick m \"" + live::robotWorld() + "\"\nadvance 400\n");
    live::Child child({"run", dir.path("take.session"), "--frames", disk + "/out", "--sequence", "--size", "64",
                       "48", "--quiet"},
                      dir.path(""));
    ASSERT_TRUE(live::waitFor([&] { return fs::exists(disk + "/out/m-000004.png") || !child.running(); }))
        << child.err();
    ASSERT_TRUE(child.running()) << child.err();
    // Leaves 1 MiB free, below what a render keeps in hand (a twentieth of the disk).
    struct statvfs fs {};
    ASSERT_EQ(statvfs(disk.c_str(), &fs), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(free, std::uint64_t{8} << 20);
    live::writeFile(disk + "/filler", std::string(free - (std::uint64_t{1} << 20), 'x'));
    EXPECT_EQ(child.wait(60), 1) << child.err();
    const std::string err = child.err();
    EXPECT_NE(err.find("the disk of '" + disk + "/out' is nearly full ("), std::string::npos) << err;
    EXPECT_NE(err.find(" free): the render stopped before frame "), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(disk + "/out/m-010000.png"));
}

}  // namespace
