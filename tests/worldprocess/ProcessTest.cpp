// The running program and its world processes: the host never maps the engine, each
// world process is sandboxed, a signal ends a run while a world is read, and a world
// process that dies after its world was read is said once while the run goes on.
#include "Hostile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <fstream>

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
        std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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
        if (live::readFile("/proc/" + std::to_string(child) + "/comm") == "marionette-worl\n")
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

TEST(WorldProcess, TheHostMapsNoEngineAndEachWorldIsReadInASandbox) {
    support::TempDir dir;
    const std::string network = live::makeRobotNetwork(dir.path(""));
    Child host({"live", network, "--osc-port", "0", "--open"}, dir.path(""));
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
    EXPECT_EQ(trimmed(statusField(world, "Seccomp")), "2") << "the system call filter";
    EXPECT_EQ(trimmed(statusField(world, "NoNewPrivs")), "1");
    // It writes no file: its file size limit is 0.
    const std::string limits = live::readFile("/proc/" + std::to_string(world) + "/limits");
    bool noFileSize = false;
    for (const std::string& line : live::linesOf(limits))
        if (line.rfind("Max file size", 0) == 0) noFileSize = line.find(" 0 ") != std::string::npos;
    EXPECT_TRUE(noFileSize) << limits;

    // A network of its own, where this machine lets a process make one.
    const pid_t probe = fork();
    if (probe == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
    int probed = 0;
    waitpid(probe, &probed, 0);
    const auto netOf = [](pid_t pid) {
        char link[256] = {};
        const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
        return readlink(path.c_str(), link, sizeof link - 1) > 0 ? std::string(link) : std::string();
    };
    if (WIFEXITED(probed) && WEXITSTATUS(probed) == 0) {
        EXPECT_NE(netOf(world), netOf(host.pid())) << "no network namespace of its own";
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
    ASSERT_TRUE(live::waitFor([&] { return !worldProcessesOf(host.pid()).empty(); }, 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the reading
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

}  // namespace
