// The real program against files that a hostile user hands it: outputs aimed at things
// that aren't regular files (devices, FIFOs, folders, links planted beside the target),
// and inputs that never end or never start (devices, FIFOs, folders, files past the
// limit). Every run has a memory limit and a time limit, so a regression fails here
// instead of eating the machine or hanging the suite.
#include "live/LiveChild.h"
#include "platform/files/WholeFile.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // the sanitizers reserve terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Address space for a run that reads and writes files only, and for one that draws too
// (the renderer reserves much of its own); a program that reads all /dev/zero gives it
// reaches either in seconds.
constexpr rlim_t filesOnly = rlim_t{1} << 30;
constexpr rlim_t drawing = rlim_t{4} << 30;

// Runs the real program with arguments under a memory limit (address space; none under
// the sanitizers) and a 120 s alarm that ends a hung run: its status (-1 when a signal
// ended it), output and error.
live::Ran runLimited(const std::vector<std::string>& arguments, const std::string& folder,
                     rlim_t memoryLimit = filesOnly) {
    const std::string out = folder + "/run.out", err = folder + "/run.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!sanitized) {
            const rlimit limit{memoryLimit, memoryLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        alarm(120);  // kept across exec
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        std::vector<char*> argv;
        const std::string program = live::hostProgram();
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, live::readFile(out), live::readFile(err)};
}

struct Identity {
    bool exists = false;
    ino_t inode = 0;
    mode_t mode = 0;
    dev_t device = 0;
    std::string bytes;  // a regular file's
};

// What lies at path, without following a link there.
Identity identityOf(const std::string& path) {
    Identity id;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return id;
    id = {true, st.st_ino, st.st_mode, st.st_rdev, {}};
    if (S_ISREG(st.st_mode)) id.bytes = live::readFile(path);
    return id;
}

void expectSame(const Identity& before, const std::string& path) {
    const Identity now = identityOf(path);
    EXPECT_TRUE(now.exists) << path;
    EXPECT_EQ(now.inode, before.inode) << path;
    EXPECT_EQ(now.mode, before.mode) << path;
    EXPECT_EQ(now.device, before.device) << path;
    EXPECT_EQ(now.bytes, before.bytes) << path;
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".saving-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// ---------------------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------------------

enum class Output { Face, Snapshot, Save, Frames };
enum class Target { Regular, Missing, Device, Fifo, Directory, LinkToRegular, LinkAtTemporary };

struct OutputCase {
    Output output;
    Target target;
};

std::string nameOf(Output o) {
    switch (o) {
    case Output::Face: return "Face";
    case Output::Snapshot: return "Snapshot";
    case Output::Save: return "Save";
    case Output::Frames: return "Frames";
    }
    return {};
}

std::string nameOf(Target t) {
    switch (t) {
    case Target::Regular: return "Regular";
    case Target::Missing: return "Missing";
    case Target::Device: return "Device";
    case Target::Fifo: return "Fifo";
    case Target::Directory: return "Directory";
    case Target::LinkToRegular: return "LinkToRegular";
    case Target::LinkAtTemporary: return "LinkAtTemporary";
    }
    return {};
}

// Whether bytes are what the output writes: an SVG face, a PNG picture, a saved network.
bool looksWritten(Output o, const std::string& bytes) {
    switch (o) {
    case Output::Face: return bytes.find("<svg") != std::string::npos && bytes.find("</svg>") != std::string::npos;
    case Output::Snapshot:
    case Output::Frames:
        return bytes.size() > 16 && bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0 &&
               bytes.compare(bytes.size() - 8, 8, std::string("IEND\xae\x42\x60\x82", 8)) == 0;
    case Output::Save: return bytes.rfind("marionette-network 1\n", 0) == 0 && bytes.find("end-network") != std::string::npos;
    }
    return false;
}

class OutputKinds : public ::testing::TestWithParam<OutputCase> {
protected:
    // The target's path for the output; frames go into a folder of their own.
    std::string targetPath(Output o) {
        if (o == Output::Frames) {
            fs::create_directory(dir.path("frames"));
            return dir.path("frames/m.png");
        }
        return dir.path(o == Output::Face ? "face.svg" : o == Output::Save ? "net.mnet" : "m.png");
    }

    live::Ran produce(Output o, const std::string& target) {
        const std::string world = live::robotWorld();
        switch (o) {
        case Output::Face: return runLimited({"face", "-o", target}, dir.path(""));
        case Output::Snapshot:
            dir.write("s.session", "new m\nopen m\npick m \"" + world + "\"\nsnapshot m \"" + target + "\" 32 24\n");
            return runLimited({"run", dir.path("s.session")}, dir.path(""), drawing);
        case Output::Save:
            dir.write("s.session", "new m\nsave \"" + target + "\"\n");
            return runLimited({"run", dir.path("s.session")}, dir.path(""));
        case Output::Frames: {
            dir.write("n.session", "new m\nopen m\npick m \"" + world + "\"\nsave \"" + dir.path("n.mnet") + "\"\n");
            const live::Ran made = runLimited({"run", dir.path("n.session")}, dir.path(""), drawing);
            EXPECT_EQ(made.status, 0) << made.err;
            return runLimited({"live", dir.path("n.mnet"), "--osc-port", "0", "--open", "--frames",
                               dir.path("frames"), "--size", "32", "24", "--duration", "0.5"},
                              dir.path(""), drawing);
        }
        }
        return {};
    }

    support::TempDir dir;
};

TEST_P(OutputKinds, WhatMustNotChangeDoesNot) {
    const auto [output, target] = GetParam();
    const std::string path = targetPath(output);
    const std::string folder = fs::path(path).parent_path().string();
    const std::string old = "the bytes that were there";
    // What must not change: the target itself, or what a planted link leads to.
    std::string guarded;
    bool refused = false;
    switch (target) {
    case Target::Regular: live::writeFile(path, old); break;
    case Target::Missing: break;
    case Target::Device:
        // The null device's numbers: nothing is lost if it were written.
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "can't make a device node: " << std::strerror(errno);
        guarded = path;
        refused = true;
        break;
    case Target::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        guarded = path;
        refused = true;
        break;
    case Target::Directory:
        fs::create_directory(path);
        live::writeFile(path + "/inside", old);
        guarded = path;
        refused = true;
        break;
    case Target::LinkToRegular:
        live::writeFile(dir.path("real"), old);
        fs::create_symlink(dir.path("real"), path);
        guarded = path;  // the link itself stays; its target gets the new bytes
        // Only a file the user named by its link is written through it (WholeFile.h): a
        // script's line or a frame in a folder is refused, and the link stays as it was.
        if (output != Output::Face) {
            refused = true;
            guarded = dir.path("real");
        }
        break;
    case Target::LinkAtTemporary:
        live::writeFile(dir.path("victim"), old);
        fs::create_symlink(dir.path("victim"), path + ".tmp");
        guarded = dir.path("victim");
        break;
    }
    const Identity before = guarded.empty() ? Identity{} : identityOf(guarded);
    const Identity inside = identityOf(path + "/inside");

    const live::Ran r = produce(output, path);
    ASSERT_NE(r.status, -1) << "the program was killed (memory or time limit)\n" << r.err;

    if (!guarded.empty()) expectSame(before, guarded);
    if (refused) {
        const char* why = target == Target::LinkToRegular ? "it is a link" : "it exists and is not a regular file";
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        if (output != Output::Frames) {
            EXPECT_EQ(r.status, 1) << r.err;
        }
        if (target == Target::Directory) expectSame(inside, path + "/inside");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string written = target == Target::LinkToRegular ? dir.path("real") : path;
        EXPECT_TRUE(looksWritten(output, live::readFile(written))) << written;
    }
    if (target == Target::LinkAtTemporary) {
        EXPECT_TRUE(fs::is_symlink(path + ".tmp"));
    }
    EXPECT_TRUE(temporariesIn(folder).empty());
}

std::vector<OutputCase> allOutputCases() {
    std::vector<OutputCase> cases;
    for (Output o : {Output::Face, Output::Snapshot, Output::Save, Output::Frames})
        for (Target t : {Target::Regular, Target::Missing, Target::Device, Target::Fifo, Target::Directory,
                         Target::LinkToRegular, Target::LinkAtTemporary})
            cases.push_back({o, t});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Hostile, OutputKinds, ::testing::ValuesIn(allOutputCases()),
                         [](const auto& info) { return nameOf(info.param.output) + nameOf(info.param.target); });

// ---------------------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------------------

enum class Source { Zero, Fifo, Directory, TooLarge };

std::string nameOf(Source s) {
    switch (s) {
    case Source::Zero: return "DevZero";
    case Source::Fifo: return "Fifo";
    case Source::Directory: return "Directory";
    case Source::TooLarge: return "TooLarge";
    }
    return {};
}

// Puts the hostile source at path; answers what the refusal says about it.
std::string plant(Source s, const std::string& path, std::size_t limit) {
    switch (s) {
    case Source::Zero: fs::create_symlink("/dev/zero", path); return "it is a character device, not a regular file";
    case Source::Fifo: mkfifo(path.c_str(), 0666); return "it is a FIFO, not a regular file";
    case Source::Directory: fs::create_directory(path); return "it is a directory, not a regular file";
    case Source::TooLarge: {
        // Sparse: one byte past the limit, costing no disk.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(limit) + 1), 0);
        close(fd);
        return "it is larger than " + std::to_string(limit) + " bytes";
    }
    }
    return {};
}

class InputKinds : public ::testing::TestWithParam<Source> {
protected:
    support::TempDir dir;
};

// `ports` keeps the module's ports, as for a missing description, and says why.
TEST_P(InputKinds, ADescriptionIsRefusedAndPortsSaysWhy) {
    const std::string why = plant(GetParam(), dir.path("w.xml"), wholefile::largestDescription);
    dir.write("w.wrl", "#VRML V2.0 utf8\n");
    dir.write("none.wrl", "#VRML V2.0 utf8\n");
    const live::Ran r = runLimited({"ports", dir.path("w.wrl")}, dir.path(""));
    ASSERT_NE(r.status, -1) << "the program was killed (memory or time limit)\n" << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("description '" + dir.path("w.xml") + "': file not found; cannot "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    const live::Ran missing = runLimited({"ports", dir.path("none.wrl")}, dir.path(""));
    EXPECT_EQ(r.out, missing.out);
}

// Through a saved network the module reads its description as it comes back: the load
// ends, and the module holds no joints.
TEST_P(InputKinds, ADescriptionBehindASavedNetworkEndsTheLoad) {
    plant(GetParam(), dir.path("w.xml"), wholefile::largestDescription);
    dir.write("net.mnet", "marionette-network 1\nmodule \"m\" Marionette\n  humanoidFile object JString\n"
                          "    text text \"" + dir.path("w.wrl") + "\"\n  end\nend\nend-network 1 0\n");
    dir.write("s.session", "load net.mnet\nports m\n");
    const live::Ran r = runLimited({"run", dir.path("s.session")}, dir.path(""));
    ASSERT_NE(r.status, -1) << "the program was killed (memory or time limit)\n" << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("left"), std::string::npos) << r.out;
}

TEST_P(InputKinds, ASessionScriptIsRefused) {
    const std::string why = plant(GetParam(), dir.path("s.session"), wholefile::largestScript);
    const live::Ran r = runLimited({"run", dir.path("s.session")}, dir.path(""));
    ASSERT_NE(r.status, -1) << "the program was killed (memory or time limit)\n" << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(dir.path("s.session") + ": can't read the session script: cannot read the file: " + why),
              std::string::npos)
        << r.err;
}

// By `load` in a session and by `live`.
TEST_P(InputKinds, ASavedNetworkIsRefused) {
    const std::string why = plant(GetParam(), dir.path("net.mnet"), wholefile::largestNetwork);
    dir.write("s.session", "new m\nload net.mnet\n");
    const live::Ran loaded = runLimited({"run", dir.path("s.session")}, dir.path(""));
    ASSERT_NE(loaded.status, -1) << "the program was killed (memory or time limit)\n" << loaded.err;
    EXPECT_EQ(loaded.status, 1) << loaded.err;
    EXPECT_NE(loaded.err.find("s.session:2: " + dir.path("net.mnet") + ": cannot read the file: " + why),
              std::string::npos)
        << loaded.err;
    const live::Ran run = runLimited({"live", dir.path("net.mnet"), "--osc-port", "0"}, dir.path(""));
    ASSERT_NE(run.status, -1) << "the program was killed (memory or time limit)\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Hostile, InputKinds,
                         ::testing::Values(Source::Zero, Source::Fifo, Source::Directory, Source::TooLarge),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace

namespace {

// A path can't hold a NUL byte: cut there it would name another file, so the network is
// refused with the file and the module's line, and the session's network stays as it was.
TEST(HostileSavedWorldPath, ANulByteRefusesTheNetworkWithItsLine) {
    support::TempDir dir;
    dir.write("net.mnet", "marionette-network 1\nmodule \"m\" Marionette\n  humanoidFile object JString\n"
                          "    text text \"" + live::robotWorld() + "\\x00.txt\"\n  end\nend\nend-network 1 0\n");
    dir.write("s.session", "new kept\nload net.mnet\n");
    const live::Ran r = runLimited({"run", dir.path("s.session")}, dir.path(""));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("s.session:2: " + dir.path("net.mnet") +
                         ":2: module \"m\" could not read its content: its world path holds a NUL byte"),
              std::string::npos)
        << r.err;
}

}  // namespace
