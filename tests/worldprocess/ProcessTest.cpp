// The running program and its world processes: the host never maps the engine, each
// world process is sandboxed, a signal ends a run while a world is read, and a world
// process that dies after its world was read is said once while the run goes on.
#include "Hostile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <fstream>
#include <thread>

namespace {

using live::Child;

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t candidate = std::atoi(entry->d_name);
        if (candidate <= 0) continue;
        // One that ends meanwhile reads as empty (a stream's iterator would throw).
        const std::string text = live::readFile("/proc/" + std::to_string(candidate) + "/stat");
        // "PID (NAME) STATE PPID ...": the name may hold spaces, so read after its ')'.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            found.push_back(candidate);
    }
    closedir(proc);
    return found;
}

std::vector<pid_t> worldProcessesOf(pid_t pid) {
    std::vector<pid_t> worlds;
    for (pid_t child : childrenOf(pid))
        // By its command line: under valgrind the process is named for valgrind's tool.
        if (live::readFile("/proc/" + std::to_string(child) + "/cmdline").find("/marionette-world") !=
                std::string::npos &&
            !support::isReadyProcess(child))
            worlds.push_back(child);
    return worlds;
}

std::string statusField(pid_t pid, const std::string& field) {
    for (const std::string& line : live::linesOf(live::readFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return "";
}

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    return text;
}

// Whether this machine lets a process make a user, network and mount namespace of its
// own (many containers and some distributions don't).
bool namespacesAllowed() {
    const pid_t probe = fork();
    if (probe == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
    int probed = 0;
    waitpid(probe, &probed, 0);
    return WIFEXITED(probed) && WEXITSTATUS(probed) == 0;
}

std::string namespaceOf(pid_t pid, const std::string& kind) {
    char link[256] = {};
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    return readlink(path.c_str(), link, sizeof link - 1) > 0 ? std::string(link) : std::string();
}

// The names a world process's environment may hold (platform/worldviewer/Link.cpp).
bool passedOn(const std::string& name) {
    for (const char* kept : {"LD_PRELOAD", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                             "LSAN_OPTIONS", "LP_NUM_THREADS", "WORLDVIEWER_DEBUG", "MARIONETTE_WORLD_TRY",
                             "MESA_SHADER_CACHE_DISABLE"})
        if (name == kept) return true;
    return name.rfind("VALGRIND_", 0) == 0;
}

TEST(WorldProcess, TheHostMapsNoEngineAndEachWorldIsReadInASandbox) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    // A secret the user keeps in the environment: the host has it, its world process not.
    setenv("MARIONETTE_TEST_SECRET", "hunter2", 1);
    Child host({"live", network, "--osc-port", "0", "--open"}, dir.path(""));
    unsetenv("MARIONETTE_TEST_SECRET");
    ASSERT_GT(host.waitUntilListening(), 0) << host.err();

    const std::string maps = live::readFile("/proc/" + std::to_string(host.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libCoin"), std::string::npos) << "the host maps Coin3D";
    EXPECT_EQ(maps.find("libOSMesa"), std::string::npos) << "the host maps OSMesa";
    EXPECT_EQ(maps.find("libseccomp"), std::string::npos);

    const std::vector<pid_t> worlds = worldProcessesOf(host.pid());
    ASSERT_EQ(worlds.size(), 1u) << "one world process for the one viewer";
    const pid_t world = worlds[0];
    EXPECT_NE(live::readFile("/proc/" + std::to_string(world) + "/maps").find("libCoin"),
              std::string::npos);
    if (!hostile::underValgrind()) {
        EXPECT_EQ(trimmed(statusField(world, "Seccomp")), "2") << "the system call filter";
        EXPECT_EQ(trimmed(statusField(world, "NoNewPrivs")), "1");
        // Every thread, the renderer's too, which start before the filter.
        const std::string tasks = "/proc/" + std::to_string(world) + "/task";
        int threads = 0;
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            ++threads;
            const std::string status = live::readFile(task.path().string() + "/status");
            EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << task.path() << "\n" << status;
        }
        EXPECT_GE(threads, 1);
    }
    // Its ring and picture memory can't be cut under the host's mappings, by anyone: the
    // ring keeps its size, the picture memory only grows.
    const struct {
        int fd;
        int seals;
    } memories[] = {{3, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL}, {4, F_SEAL_SHRINK | F_SEAL_SEAL}};
    for (const auto& memory : memories) {
        const std::string path = "/proc/" + std::to_string(world) + "/fd/" + std::to_string(memory.fd);
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) continue;  // not ours to look into here
        ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
        EXPECT_EQ(fcntl(fd, F_GET_SEALS), memory.seals) << path;
        struct stat info {};
        ASSERT_EQ(fstat(fd, &info), 0);
        if (info.st_size > 0) {  // the picture memory is made with the first picture
            EXPECT_NE(ftruncate(fd, info.st_size / 2), 0) << path;
            EXPECT_EQ(errno, EPERM) << path;
        }
        close(fd);
    }
    // It writes no file: its file size limit is 0.
    const std::string limits = live::readFile("/proc/" + std::to_string(world) + "/limits");
    bool noFileSize = false;
    for (const std::string& line : live::linesOf(limits))
        if (line.rfind("Max file size", 0) == 0) noFileSize = line.find(" 0 ") != std::string::npos;
    EXPECT_TRUE(noFileSize) << limits;

    // Its environment is the short list the host names, with the shader cache off; it
    // holds no file of the shader cache open or mapped.
    const std::string environment = live::readFile("/proc/" + std::to_string(world) + "/environ");
    EXPECT_EQ(environment.find("hunter2"), std::string::npos);
    EXPECT_NE(environment.find(std::string("MESA_SHADER_CACHE_DISABLE=true") + '\0'), std::string::npos);
    std::istringstream variables(environment);
    for (std::string variable; std::getline(variables, variable, '\0');)
        EXPECT_TRUE(passedOn(variable.substr(0, variable.find('=')))) << variable;
    EXPECT_EQ(live::readFile("/proc/" + std::to_string(world) + "/maps").find("shader_cache"), std::string::npos);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(world) + "/fd")) {
        std::error_code unreadable;
        EXPECT_EQ(std::filesystem::read_symlink(fd.path(), unreadable).string().find("shader_cache"),
                  std::string::npos);
    }

    // A network and a mount table of its own, where this machine lets a process make
    // them: a read-only root of its own, no /proc in it (but under a sanitizer).
    if (namespacesAllowed()) {
        EXPECT_NE(namespaceOf(world, "net"), namespaceOf(host.pid(), "net")) << "no network namespace of its own";
        EXPECT_NE(namespaceOf(world, "mnt"), namespaceOf(host.pid(), "mnt")) << "no mount namespace of its own";
        // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS ...": the last mount on / is its root.
        std::string rootOptions, procType;
        for (const std::string& line :
             live::linesOf(live::readFile("/proc/" + std::to_string(world) + "/mountinfo"))) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point, options;
            fields >> id >> parent >> device >> root >> point >> options;
            if (point == "/") rootOptions = options;
            if (point == "/proc") procType = line.substr(line.find(" - ") + 3);
        }
        if (!hostile::underValgrind()) {  // which can't copy a mount tree
            EXPECT_EQ(rootOptions.rfind("ro", 0), 0u) << "its root is not read-only: " << rootOptions;
        }
        if (!hostile::sanitized) {
            EXPECT_TRUE(procType.empty() || procType.rfind("tmpfs", 0) == 0) << "/proc is seen: " << procType;
        }
    }

    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0) << host.err();
    // Its world process ends with it.
    EXPECT_TRUE(live::waitFor([&] { return kill(world, 0) != 0; }, 30));
}

TEST(WorldProcess, ASignalEndsALiveRunWhileAWorldIsRead) {
    ASSERT_FALSE(hostile::madeFolder().empty());
    support::TempDir dir;
    // A network whose module's world takes minutes to read: saved with a small world
    // under the name, which then gets the slow one's text.
    const std::string slow = dir.path("slow.wrl");
    std::filesystem::copy_file(live::robotWorld(), slow);
    live::writeFile(dir.path("make.session"), "new m\nopen m\npick m " + slow + "\nsave net.txt\n");
    ASSERT_EQ(live::runHost("run " + dir.path("make.session"), dir.path("")).status, 0);
    std::filesystem::copy_file(hostile::madeWorld("string.wrl"), slow,
                               std::filesystem::copy_options::overwrite_existing);

    Child host({"live", dir.path("net.txt"), "--osc-port", "0", "--open", "--world-seconds", "600"},
               dir.path(""));
    // Into the reading: its filter is set with the world's reading, just before the engine
    // reads (under valgrind there is none: some CPU time spent on it then).
    ASSERT_TRUE(live::waitFor([&] {
        for (pid_t world : worldProcessesOf(host.pid())) {
            if (trimmed(statusField(world, "Seccomp")) == "2") return true;
            if (hostile::underValgrind() && live::cpuSeconds(world) > 1.0) return true;
        }
        return !host.running();
    }, 60));
    ASSERT_TRUE(host.running());
    const auto signalled = std::chrono::steady_clock::now();
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(60), 0) << host.err();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // A second is the aim; the bound only tells a run that waited for the reader (minutes).
    EXPECT_LT(took, 10.0);
    const std::string said = host.err() + host.out();
    EXPECT_NE(said.find("The world could not be read: the reader was interrupted"), std::string::npos)
        << said;
    EXPECT_NE(said.find("stopped by SIGTERM"), std::string::npos) << said;
}

TEST(WorldProcess, AWorldProcessThatDiesLaterIsSaidOnceAndTheRunGoesOn) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    Child host({"live", network, "--osc-port", "0", "--open", "--trace", "--frames", dir.path("frames"),
                "--fps", "20", "--size", "80", "60"},
               dir.path(""));
    const int port = host.waitUntilListening();
    ASSERT_GT(port, 0) << host.err();
    const std::vector<pid_t> worlds = worldProcessesOf(host.pid());
    ASSERT_EQ(worlds.size(), 1u);
    // As the engine would crash while drawing or running the world's time.
    kill(worlds[0], SIGSEGV);
    const std::string said = "message \"The world viewer stopped: the scene crashed (signal 11)\"";
    EXPECT_TRUE(live::waitFor([&] { return host.out().find(said) != std::string::npos; }, 30))
        << host.out();
    EXPECT_EQ(live::oscsend(port, "/m/robot_body i 1000"), 0);  // dropped, as for an unbound joint
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(host.running());
    host.signal(SIGTERM);
    host.wait();
    const std::string out = host.out();
    EXPECT_EQ(out.find(said), out.rfind(said)) << "said once: " << out;
    EXPECT_EQ(live::summaryValue(out, "messages received"), 1) << out;
}

// A world process started as a program (no ready process) draws on the machine's cores
// shared among the world processes that run (one, here), unless the user named a count.
TEST(WorldProcess, AStartedWorldProcessIsGivenTheRenderersThreadsOrTheUsers) {
    const long cores = std::max(1u, std::thread::hardware_concurrency());
    const struct {
        const char* named;  // LP_NUM_THREADS in the host's environment, or none
        std::string given;  // what the world process's environment holds
    } cases[] = {{nullptr, std::to_string(cores <= 1 ? 0 : std::min(cores, 4L))}, {"3", "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named ? c.named : "none named");
        support::TempDir dir;
        const std::string network = live::makeRobotNetwork(dir.path(""));
        setenv("MARIONETTE_WORLD_READY", "0", 1);
        if (c.named) setenv("LP_NUM_THREADS", c.named, 1);
        Child host({"live", network, "--osc-port", "0", "--open"}, dir.path(""));
        unsetenv("MARIONETTE_WORLD_READY");
        unsetenv("LP_NUM_THREADS");
        ASSERT_GT(host.waitUntilListening(), 0) << host.err();
        const std::vector<pid_t> worlds = worldProcessesOf(host.pid());
        ASSERT_EQ(worlds.size(), 1u);
        std::string environment = live::readFile("/proc/" + std::to_string(worlds[0]) + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        EXPECT_NE(("\n" + environment).find("\nLP_NUM_THREADS=" + c.given + "\n"), std::string::npos) << environment;
        host.signal(SIGTERM);
        EXPECT_EQ(host.wait(), 0) << host.err();
    }
}

// A process that its world took over and that starts threads to burn the machine's
// cores (the sandbox's check starts one a core) is ended within seconds, said once with
// why, and the run goes on.
TEST(WorldProcess, AWorldProcessThatKeepsTheCpuBusyBetweenPicturesIsEnded) {
    if (hostile::underValgrind()) GTEST_SKIP() << "valgrind runs one thread at a time";
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    setenv("MARIONETTE_WORLD_TRY", "spin", 1);
    // A low limit: on a machine that other work keeps busy, the spinning threads get less.
    Child host({"live", network, "--osc-port", "0", "--open", "--trace", "--frames", dir.path("frames"),
                "--fps", "10", "--size", "80", "60", "--world-busy-seconds", "0.5"},
               dir.path(""));
    unsetenv("MARIONETTE_WORLD_TRY");
    const int port = host.waitUntilListening();
    ASSERT_GT(port, 0) << host.err();
    // Ended while its world is read ("The world could not be read: the reader ...", as in
    // a sanitizer's slower build) or after ("The world viewer stopped: the scene ...").
    const std::string said = " kept the CPU busy between pictures (";
    EXPECT_TRUE(live::waitFor([&] { return host.out().find(said) != std::string::npos; }, 30))
        << host.out() << host.err();
    EXPECT_TRUE(live::waitFor([&] { return worldProcessesOf(host.pid()).empty(); }, 10));
    EXPECT_TRUE(host.running());
    host.signal(SIGTERM);
    host.wait();  // 1: the frames after it were not written, as the run says
    const std::string out = host.out();
    EXPECT_EQ(out.find(said), out.rfind(said)) << "said once: " << out;
}

}  // namespace

namespace {

// A world process's messages (the engine's, shown with WORLDVIEWER_DEBUG) go to the
// host's standard error; that being a file must not end the process that may write no
// file.
TEST(WorldProcess, ItsMessagesToAFileDoNotEndIt) {
    support::TempDir dir;
    const std::string broken = std::string(MARIONETTE_FIXTURES) + "/worlds/broken.wrl";
    live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m " + broken + "\n");
    setenv("WORLDVIEWER_DEBUG", "1", 1);
    const live::Ran r = live::runHost("run --trace " + dir.path("pick.session"), dir.path(""));
    unsetenv("WORLDVIEWER_DEBUG");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Can't load world '" + broken + "': line 3: Unknown field"), std::string::npos)
        << r.out << r.err;
}

// What a read passes over is said without debugging asked for: the texture and the
// Inline that are not there, each with its line; an Inline whose later url read is whole
// and says nothing.
TEST(WorldProcess, WhatAWorldsReadLeftOutIsSaidWithItsLine) {
    support::TempDir dir;
    const std::string shapes = std::string(MARIONETTE_FIXTURES) + "/describe/";
    struct Case { std::string world; std::vector<std::string> said; };
    const Case cases[] = {
        {"missing-texture.wrl",
         {"warning: '" + shapes + "missing-texture.wrl' line 5: Could not find 'props/chair-not-here.wrl' beside the file that names it",
          "warning: '" + shapes + "missing-texture.wrl' line 7: Could not read texture file: textures/shirt-not-here.png: "
          "No such file or directory; its shape is drawn plain"}},
        {"stage.wrl", {}},
    };
    for (const Case& c : cases) {
        live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m " + shapes + c.world + "\n");
        const live::Ran r = live::runHost("run " + dir.path("pick.session"), dir.path(""));
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.said) EXPECT_NE(r.err.find(line), std::string::npos) << c.world << ": " << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find("warning:"), std::string::npos) << c.world << ": " << r.err;
        }
    }
}

}  // namespace

namespace {

// A command's exit status and what it wrote to the pipe.
std::pair<int, std::string> runPiped(const std::string& command) {
    FILE* said = popen(command.c_str(), "r");
    if (!said) return {-1, ""};
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, said)) > 0;) text.append(chunk, got);
    const int raw = pclose(said);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

// The host run in folder with its standard error a pipe, as a terminal would be: a
// world process writes no file, so its own messages reach a pipe or a terminal only.
live::Ran runHostSayingOnAPipe(const std::string& arguments, const std::string& folder) {
    const std::string out = folder + "/run.out";
    const auto [status, err] =
        runPiped("cd " + folder + " && " + live::hostProgram() + " " + arguments + " 2>&1 >" + out);
    return {status, live::readFile(out), err};
}

// What `marionette-world --sandbox` says of this machine is what a world process gets.
TEST(Sandbox, ItSaysWhatThisMachineAllows) {
    const auto [status, text] = runPiped(std::string(MARIONETTE_BINDIR) + "/marionette-world --sandbox");
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("system call filter: "), std::string::npos) << text;
    if (!hostile::underValgrind()) {
        EXPECT_NE(text.find(" kinds of call allowed, the rest refused"), std::string::npos) << text;
    }
    if (namespacesAllowed()) {
        EXPECT_NE(text.find("user namespace: yes\n"), std::string::npos) << text;
        EXPECT_NE(text.find("network namespace: yes"), std::string::npos) << text;
        EXPECT_NE(text.find(hostile::underValgrind() ? "mount namespace: yes, a root of its own"
                                                     : "mount namespace: yes, a root of its own, every folder read-only"),
                  std::string::npos)
            << text;
    }
}

struct Forbidden {
    const char* call;  // what MARIONETTE_WORLD_TRY makes the world process try
    bool ends;         // the process is ended (else the call fails and the world is read)
    const char* says;  // the reason the call failed with
};

class Try : public ::testing::TestWithParam<Forbidden> {};

// After the filter is on, the world process really makes the call, as code that a
// world brought into it would: what the filter forbids ends it, and the pick is
// refused with that cause; what it refuses fails and the world is read.
TEST_P(Try, ACallOutsideTheAllowListIsRefusedOrEndsTheProcess) {
    if (hostile::underValgrind()) GTEST_SKIP() << "no system call filter under valgrind";
    const Forbidden& c = GetParam();
    support::TempDir dir;
    const std::string picture = dir.path("robot.png");
    live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m " + live::robotWorld() +
                                                  "\nsnapshot m " + picture + " 80 60\n");
    setenv("MARIONETTE_WORLD_TRY", c.call, 1);
    const live::Ran r = runHostSayingOnAPipe("run --trace " + dir.path("pick.session"), dir.path(""));
    unsetenv("MARIONETTE_WORLD_TRY");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string ended =
        "message \"The world could not be read: the reader made a system call that its sandbox "
        "forbids (signal 31)\"";
    if (c.ends) {
        EXPECT_NE(r.out.find(ended), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("marionette-world: tried"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.out.find("message"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(std::string("marionette-world: tried ") + c.call + ": " + c.says),
                  std::string::npos)
            << r.err;
        EXPECT_GT(hostile::pixelsUnlikeTheCorner(picture), 500) << "the robot is not drawn";
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("marionette-world-was-here")));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Try,
    ::testing::Values(Forbidden{"socket", true, ""}, Forbidden{"execve", true, ""},
                      Forbidden{"write", true, ""},     // a file opened for writing
                      Forbidden{"truncate", true, ""},  // the picture memory cut under the viewer
                      Forbidden{"fork", false, "Operation not permitted"},
                      Forbidden{"unknown", false, "Function not implemented"}));

// Code that a world brought into its world process (the sandbox's check makes the calls
// after the filter, past the openers) finds only its world: the user's files beside it,
// /etc/shadow and the process's own environment in /proc are not there; 2 GiB of shared
// memory in a world limited to 1 GiB are refused; the world is still read and drawn.
TEST(Sandbox, AWorldProcessSeesOnlyItsWorld) {
    if (hostile::underValgrind()) GTEST_SKIP() << "no system call filter under valgrind";
    support::TempDir dir;
    std::filesystem::create_directories(dir.path("world"));
    std::filesystem::create_directories(dir.path("home"));
    live::writeFile(dir.path("home/secret.txt"), "hunter2\n");
    const std::string world = dir.path("world/robot.wrl");
    std::filesystem::copy_file(live::robotWorld(), world);
    const std::string picture = dir.path("robot.png");
    live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m world/robot.wrl\nsnapshot m " + picture + " 80 60\n");
    const bool view = namespacesAllowed();
    const struct {
        std::string call;
        std::string says;  // when the machine allows namespaces; else
        std::string elsewhere;
    } tries[] = {
        {"read:" + dir.path("home/secret.txt"), "No such file or directory", "read 8 bytes"},
        {"read:/etc/shadow", "No such file or directory", ""},  // its own: readable or not
        {"read:/proc/self/environ", hostile::sanitized ? "" : "No such file or directory", ""},
        {"read:" + world, "read ", "read "},  // its world is there
        {"share", "Cannot allocate memory", "Cannot allocate memory"},
        {"share-zero", "Permission denied", "Cannot allocate memory"},  // /dev/zero's nodev
    };
    std::string calls;
    for (const auto& t : tries) calls += (calls.empty() ? "" : ",") + t.call;
    setenv("MARIONETTE_WORLD_TRY", calls.c_str(), 1);
    const live::Ran r =
        runHostSayingOnAPipe("run --trace --world-memory 1024 " + dir.path("pick.session"), dir.path(""));
    unsetenv("MARIONETTE_WORLD_TRY");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("message"), std::string::npos) << r.out;
    for (const auto& t : tries) {
        const std::string expected = view ? t.says : t.elsewhere;
        const std::string said = "marionette-world: tried " + t.call + ": ";
        const std::size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        if (!expected.empty()) {
            EXPECT_EQ(line.rfind(said + expected, 0), 0u) << line;
        }
    }
    EXPECT_GT(hostile::pixelsUnlikeTheCorner(picture), 500) << "the robot is not drawn";
}

// A pick from the ready process draws what a world process started as a program draws,
// byte for byte (the ready one draws on one thread, with shaders compiled ahead).
TEST(ReadyProcess, APickFromItDrawsWhatAStartedProgramDraws) {
    support::TempDir dir;
    // Lit as the ready process's scenes drawn ahead are (a point and a spot light, fog),
    // picked while it may still be drawing them.
    live::writeFile(dir.path("lit.wrl"), R"(#VRML V2.0 utf8
Fog { color 0.3 0.3 0.4 visibilityRange 12 }
PointLight { location 1 2 3 color 1 0.8 0.6 }
SpotLight { location -2 2 2 direction 1 -1 -1 cutOffAngle 0.6 }
Viewpoint { position 0 0 6 }
Shape { appearance Appearance { material Material { diffuseColor 0.7 0.7 0.2 shininess 0 specularColor 1 1 1 } }
        geometry Sphere {} }
Transform { translation 1.5 0 -2 children Shape { appearance Appearance { material Material { diffuseColor 0.2 0.5 0.9 } }
                                                   geometry Box {} } }
)");
    // A started program, a child of the ready process on the threads it is given, and one
    // on a single thread (LP_NUM_THREADS=0).
    std::string pictures[3][2];
    for (int ready = 0; ready < 3; ++ready) {
        const std::string robot = dir.path("robot" + std::to_string(ready) + ".png");
        const std::string lit = dir.path("lit" + std::to_string(ready) + ".png");
        live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m " + live::robotWorld() + "\nnew n\nopen n\npick n " +
                                                      dir.path("lit.wrl") + "\nsnapshot m " + robot +
                                                      " 320 240\nsnapshot n " + lit + " 320 240\n");
        setenv("MARIONETTE_WORLD_READY", ready ? "1" : "0", 1);
        if (ready == 2) setenv("LP_NUM_THREADS", "0", 1);
        const live::Ran r = live::runHost("run " + dir.path("pick.session"), dir.path(""));
        unsetenv("MARIONETTE_WORLD_READY");
        unsetenv("LP_NUM_THREADS");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        pictures[ready][0] = live::readFile(robot);
        pictures[ready][1] = live::readFile(lit);
    }
    for (int world = 0; world < 2; ++world) {
        EXPECT_GT(pictures[0][world].size(), 1000u) << world;
        EXPECT_TRUE(pictures[0][world] == pictures[1][world]) << "the pictures of world " << world << " differ";
        EXPECT_TRUE(pictures[2][world] == pictures[1][world]) << "world " << world << " on one thread";
    }
}

// The renderer threads of a process (by their names) and whether every one of its
// threads is under the system call filter.
struct Threads {
    int renderer = 0;
    int all = 0;
    bool filtered = true;
};
Threads threadsOf(pid_t pid) {
    Threads found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        ++found.all;
        if (live::readFile(task.path().string() + "/comm").rfind("llvmpipe-", 0) == 0) ++found.renderer;
        if (live::readFile(task.path().string() + "/status").find("Seccomp:\t2") == std::string::npos)
            found.filtered = false;
    }
    return found;
}

// A child of the ready process draws on the renderer threads its share of the cores
// gives it: the first figure on several (where there are several cores), a figure among
// more figures than half the cores on its one thread; each thread of each is filtered.
TEST(ReadyProcess, ItsChildrenDrawOnThreadsSizedToTheFiguresRunning) {
    if (hostile::underValgrind()) GTEST_SKIP() << "no filter under valgrind";
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int figures = cores / 2 + 1;
    support::TempDir dir;
    std::string making;
    for (int i = 0; i < figures; ++i) {
        const std::string name = "m" + std::to_string(i);
        making += "new " + name + "\nopen " + name + "\npick " + name + " " + live::robotWorld() + "\n";
    }
    live::writeFile(dir.path("make.session"), making + "save net.txt\n");
    const live::Ran made = live::runHost("run " + dir.path("make.session"), dir.path(""));
    ASSERT_EQ(made.status, 0) << made.err;
    Child host({"live", dir.path("net.txt"), "--osc-port", "0", "--open"}, dir.path(""));
    ASSERT_GT(host.waitUntilListening(), 0) << host.err();
    const std::vector<pid_t> worlds = worldProcessesOf(host.pid());
    ASSERT_EQ(static_cast<int>(worlds.size()), figures);
    int most = 0, fewest = 1 << 20;
    for (pid_t world : worlds) {
        const Threads threads = threadsOf(world);
        EXPECT_TRUE(threads.filtered) << world;
        most = std::max(most, threads.renderer);
        fewest = std::min(fewest, threads.all);
    }
    if (cores > 1) {
        EXPECT_GT(most, 1) << "the first figure's renderer threads";
    }
    EXPECT_EQ(fewest, 1) << "a figure among many draws on its one thread";
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0) << host.err();
}

// World processes at once are capped: a pick beyond the cap is refused with the number,
// and the figures before it go on.
TEST(WorldProcess, APickBeyondTheCapIsRefusedAndTheOthersGoOn) {
    support::TempDir dir;
    const std::string picture = dir.path("m.png");
    live::writeFile(dir.path("cap.session"), "new m\nopen m\npick m " + live::robotWorld() + "\nnew n\nopen n\npick n " +
                                                 live::robotWorld() + "\nsnapshot m " + picture + " 80 60\n");
    const live::Ran r = live::runHost("run --trace --world-processes 1 " + dir.path("cap.session"), dir.path(""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("message \"The world could not be read: the reader could not be started: as many world "
                         "processes as allowed run already (1, --world-processes)\""),
              std::string::npos)
        << r.out;
    EXPECT_GT(hostile::pixelsUnlikeTheCorner(picture), 500) << "the first robot is not drawn";
}

// Pixels of a PNG file whose colour is mostly the one channel (0 red, 1 green, 2 blue).
long pixelsMostly(const std::string& path, int channel) {
    const std::vector<png_byte> pixels = hostile::pixelsOf(path, PNG_FORMAT_RGB);
    if (pixels.empty()) return -1;
    long found = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const int own = pixels[i + channel];
        const int other = std::max(pixels[i + (channel + 1) % 3], pixels[i + (channel + 2) % 3]);
        found += own > 100 && other < own / 3;
    }
    return found;
}

// In its own read-only mount table, a world still reads its Inlines wherever they are:
// beside it, in the folder above, at an absolute path; picked by an absolute path and
// by one relative to the program's folder.
TEST(Sandbox, AWorldReadsItsInlinesBesideAboveAndAtAbsolutePaths) {
    support::TempDir dir;
    std::filesystem::create_directories(dir.path("world/parts"));
    std::filesystem::create_directories(dir.path("elsewhere"));
    const auto box = [](const char* colour, const char* at) {
        return std::string("#VRML V2.0 utf8\nTransform { translation ") + at +
               " children Shape { appearance Appearance { material Material { diffuseColor " + colour +
               " emissiveColor " + colour + " } } geometry Box {} } }\n";
    };
    live::writeFile(dir.path("world/parts/red.wrl"), box("1 0 0", "-3 0 0"));
    live::writeFile(dir.path("above.wrl"), box("0 1 0", "0 0 0"));
    live::writeFile(dir.path("elsewhere/blue.wrl"), box("0 0 1", "3 0 0"));
    live::writeFile(dir.path("world/w.wrl"), "#VRML V2.0 utf8\nInline { url \"parts/red.wrl\" }\n"
                                             "Inline { url \"../above.wrl\" }\nInline { url \"" +
                                                 dir.path("elsewhere/blue.wrl") + "\" }\n");
    const std::string absolute = dir.path("absolute.png"), relative = dir.path("relative.png");
    live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m " + dir.path("world/w.wrl") +
                                                  "\nsnapshot m " + absolute + " 160 60\nnew n\nopen n\n"
                                                  "pick n world/w.wrl\nsnapshot n " + relative + " 160 60\n");
    const live::Ran r = runHostSayingOnAPipe("run --trace pick.session", dir.path(""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("message"), std::string::npos) << r.out;
    for (const std::string& picture : {absolute, relative})
        for (int channel : {0, 1, 2})
            EXPECT_GT(pixelsMostly(picture, channel), 50) << picture << ": no box of colour " << channel;
}

}  // namespace

namespace {

// Text that could take over a terminal: ESC and BEL of a title and a clear, a C1 CSI, a
// mark that turns text around, a byte that is no UTF-8.
bool controls(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if ((c < 0x20 && c != '\n') || c == 0x7f || c == 0xff) return true;
        if (c == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0) return true;
        if (text.compare(at, 3, "\xe2\x80\xae") == 0) return true;
    }
    return false;
}

}  // namespace

// A world process that says what a taken-over one would (escapes that retitle and clear a
// terminal, a line of 1 MiB, 500 lines more) reaches the terminal only as text: each line
// escaped and cut to a few hundred characters, the rest counted; past 100 lines, counted.
// A world whose error text holds escapes is said the same way.
TEST(WorldText, WhatAWorldProcessSaysIsShownAsText) {
    support::TempDir dir;
    live::writeFile(dir.path("pick.session"), "new m\nopen m\npick m " + live::robotWorld() + "\n");
    setenv("MARIONETTE_WORLD_TRY", "shout", 1);
    live::Ran r = runHostSayingOnAPipe("run --trace " + dir.path("pick.session"), dir.path(""));
    unsetenv("MARIONETTE_WORLD_TRY");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
    EXPECT_FALSE(controls(r.err));
    EXPECT_LT(r.err.size(), 64u * 1024) << "the flood reached the terminal";
    EXPECT_NE(r.err.find(": marionette-world: \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\\x9b\\u202e\\xff\n"),
              std::string::npos)
        << r.err.substr(0, 4000);
    const std::size_t flood = r.err.find(std::string(300, 'A') + " [");
    ASSERT_NE(flood, std::string::npos) << r.err.substr(0, 4000);
    EXPECT_NE(r.err.find(" more bytes not shown]\n", flood), std::string::npos);
    EXPECT_NE(r.err.find("more than 100 lines; the rest are counted, not shown"), std::string::npos);
    EXPECT_NE(r.err.find(" more lines ("), std::string::npos) << r.err.substr(r.err.size() - 2000);

    // The engine's own words about a world, quoting what the world holds.
    live::writeFile(dir.path("esc.wrl"), "#VRML V2.0 utf8\nTransform { children [ Bad\x1b]0;owned\x07Node { } ] }\n");
    live::writeFile(dir.path("esc.session"), "new m\nopen m\npick m esc.wrl\n");
    r = runHostSayingOnAPipe("run --trace " + dir.path("esc.session"), dir.path(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("message \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("got '\\x1b'"), std::string::npos) << r.out;
    EXPECT_FALSE(controls(r.out)) << r.out;
    EXPECT_FALSE(controls(r.err)) << r.err;
}
