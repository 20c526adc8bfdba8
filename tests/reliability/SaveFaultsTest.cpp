// Saves that can't be completed, made to fail for real through the host program's `save`
// command in a session script: each must stop the run with the script's line and a
// message that names the file and the cause, exit 1, and leave the previous save as it
// was, with no temporary file left behind.
#include "support/Support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string err;
};

// Runs the real program (`prefix` runs before it on the same shell line, for limits and
// identities), its output thrown away and its error stream kept.
Result host(const std::string& prefix, const std::string& arguments) {
    support::TempDir dir;
    const std::string command = prefix + " " + std::string(MARIONETTE_BINDIR) +
                                "/marionette-host " + arguments + " >/dev/null 2>" +
                                dir.path("err");
    const int raw = std::system(command.c_str());
    std::ifstream in(dir.path("err"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

using support::readFile;

// A session that makes `modules` modules (each adds about 90 bytes to the save) and saves.
std::string savingScript(int modules, const std::string& target) {
    std::string script = "# a save that must fail\n";
    for (int i = 0; i < modules; ++i) script += "new module" + std::to_string(i) + "\n";
    return script + "save \"" + target + "\"\n";
}

std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().find(".saving-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

class SaveFaults : public ::testing::Test {
protected:
    // Saves a one-module network at target with the program, as the previous save.
    std::string previousSave(const std::string& target) {
        dir.write("first.session", "new puppet\nsave \"" + target + "\"\n");
        const Result r = host("", "run " + dir.path("first.session"));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = readFile(target);
        EXPECT_NE(text.find("module \"puppet\" Marionette"), std::string::npos) << text;
        return text;
    }
    // The failing run: exit 1, the script's line, the file and the cause named.
    void expectFailedSave(const Result& r, const std::string& target, const std::string& cause,
                          int modules) {
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string where = dir.path("second.session") + ":" + std::to_string(modules + 2) + ": ";
        EXPECT_NE(r.err.find(where + "cannot save the network to '" + target + "'"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(cause), std::string::npos) << r.err;
    }
    Result runSecond(const std::string& prefix, int modules, const std::string& target) {
        dir.write("second.session", savingScript(modules, target));
        return host(prefix, "run " + dir.path("second.session"));
    }

    support::TempDir dir;
};

// A folder that isn't one: the save's folder is a regular file (what fails for root too).
TEST_F(SaveFaults, IntoAFolderThatIsAFile) {
    const std::string previous = previousSave(dir.path("net.mnet"));
    dir.write("plain", "a regular file");
    const std::string target = dir.path("plain/net.mnet");
    const Result r = runSecond("", 3, target);
    expectFailedSave(r, target, "Not a directory", 3);
    EXPECT_EQ(readFile(dir.path("net.mnet")), previous);
    EXPECT_EQ(readFile(dir.path("plain")), "a regular file");
    EXPECT_TRUE(leftovers(dir.path("")).empty());
}

// A folder the user may not write to: the program runs as another user than root.
TEST_F(SaveFaults, IntoAFolderThatIsNotWritable) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    fs::create_directory(dir.path("locked"));
    const std::string target = dir.path("locked/net.mnet");
    const std::string previous = previousSave(target);
    fs::permissions(dir.path("locked"), fs::perms(0555));
    fs::permissions(dir.path(""), fs::perms(0755));
    const Result r = runSecond("setpriv --reuid=65534 --regid=65534 --clear-groups", 3, target);
    fs::permissions(dir.path("locked"), fs::perms(0755));
    if (r.err.find("setpriv:") != std::string::npos) GTEST_SKIP() << r.err;
    expectFailedSave(r, target, "Permission denied", 3);
    EXPECT_EQ(readFile(target), previous);
    EXPECT_TRUE(leftovers(dir.path("locked")).empty());
}

// A device with no room left: a small memory file system, filled up after the previous
// save. Mounting needs the right to; without it the case is skipped.
class Mounted : public SaveFaults {
protected:
    bool mountSmall(const std::string& folder, const char* options) {
        fs::create_directory(folder);
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
            why = std::strerror(errno);
            return false;
        }
        mounted = folder;
        return true;
    }
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    }
    std::string mounted, why;
};

TEST_F(Mounted, OntoAFullDevice) {
    const std::string folder = dir.path("small");
    if (!mountSmall(folder, "size=64k,nr_inodes=64")) GTEST_SKIP() << "can't mount: " << why;
    const std::string target = folder + "/net.mnet";
    const std::string previous = previousSave(target);
    {
        // Fill every block that is left.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size()), filler.flush();
    }
    const Result r = runSecond("", 3, target);
    expectFailedSave(r, target, "No space left on device", 3);
    EXPECT_EQ(readFile(target), previous);
    EXPECT_TRUE(leftovers(folder).empty());
    // With room again, the same save goes through.
    fs::remove(folder + "/filler");
    const Result again = host("", "run " + dir.path("second.session"));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(readFile(target).find("module \"module2\" Marionette"), std::string::npos);
}

TEST_F(Mounted, IntoAReadOnlyFileSystem) {
    const std::string folder = dir.path("frozen");
    if (!mountSmall(folder, "size=64k")) GTEST_SKIP() << "can't mount: " << why;
    const std::string target = folder + "/net.mnet";
    const std::string previous = previousSave(target);
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const Result r = runSecond("", 3, target);
    expectFailedSave(r, target, "Read-only file system", 3);
    EXPECT_EQ(readFile(target), previous);
}

// A limit on the size of files the program may write: the write stops part way. (SIGXFSZ
// is ignored, as a shell that sets the limit for a program usually arranges.)
TEST_F(SaveFaults, PastAFileSizeLimit) {
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
    const std::string target = dir.path("net.mnet");
    const std::string previous = previousSave(target);
    ASSERT_LT(previous.size(), 1000u);
    const Result r = runSecond("trap '' XFSZ; prlimit --fsize=1000", 30, target);
    expectFailedSave(r, target, "File too large", 30);
    EXPECT_EQ(readFile(target), previous);
    EXPECT_TRUE(leftovers(dir.path("")).empty());
}

// /dev/full itself and a link to it: a script may write neither (one is outside its
// folder, the other a link); allowed anywhere, the saver follows the link and refuses a
// target that is not a regular file before it writes anything, so the device is never
// written.
TEST_F(SaveFaults, OntoTheFullDeviceThroughALink) {
    fs::create_symlink("/dev/full", dir.path("full.mnet"));
    for (const std::string& target : {std::string("/dev/full"), dir.path("full.mnet")}) {
        SCOPED_TRACE(target);
        Result r = runSecond("", 2, target);
        expectFailedSave(r, target, target == "/dev/full" ? "is outside the folders" : "it is a link", 2);
        r = host("", "run --allow-writes-anywhere " + dir.path("second.session"));
        expectFailedSave(r, target, "it exists and is not a regular file", 2);
    }
    EXPECT_TRUE(fs::is_symlink(dir.path("full.mnet")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_TRUE(leftovers(dir.path("")).empty());
    EXPECT_TRUE(leftovers("/dev").empty());
}

}  // namespace
