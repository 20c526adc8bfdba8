// What the start of a command costs is mostly the libraries it maps: a one-line session
// must map none of those that only other commands use (video, live doors, the desktop).
#include "support/Support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Ended {
    std::string maps;  // the process's /proc/PID/maps as it ends
    int status = -1;   // its exit status, -1 when it was not an exit
    std::string why;   // when it could not be watched
};

// Runs the real program with words to its end, stopped as it exits (a trace's exit
// event, after its own ends ran), so that everything the command loaded is seen.
Ended runWatched(const std::vector<std::string>& words) {
    Ended ended;
    const pid_t pid = fork();
    if (pid < 0) return {{}, -1, "fork failed"};
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        // A leak check can't run under a trace (in a sanitizer's build); the maps are the point.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(120);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // The first stop is the exec's; from there the exit is watched.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        ended.why = WIFEXITED(status) && WEXITSTATUS(status) == 120 ? "ptrace is refused here" : "the program did not start";
        return ended;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    int deliver = 0;
    for (;;) {
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        if (waitpid(pid, &status, 0) != pid) return ended;
        if (WIFEXITED(status)) {
            ended.status = WEXITSTATUS(status);
            return ended;
        }
        if (WIFSIGNALED(status)) return ended;
        deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
            std::stringstream text;
            text << in.rdbuf();
            ended.maps = text.str();
        } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
            deliver = WSTOPSIG(status);  // the program's own signals go on to it
        }
    }
}

TEST(StartTest, AOneLineSessionMapsNoLibraryOfAnotherCommand) {
    support::TempDir dir;
    const std::string script = dir.path("one.session");
    std::ofstream(script) << "new m\n";
    const Ended ended = runWatched({std::string(MARIONETTE_BINDIR) + "/marionette-host", "run", script});
    if (!ended.why.empty()) GTEST_SKIP() << ended.why;
    ASSERT_EQ(ended.status, 0);
    ASSERT_NE(ended.maps.find("libmarionette_host_core.so"), std::string::npos) << ended.maps;
    // Each is loaded by the command that uses it: videos, the desktop, the live doors (OSC,
    // the web panel, OSCQuery's announcing, MIDI) and what those pull in, a live window's
    // connection to the display.
    for (const char* library : {"libavcodec", "libavformat", "libavutil", "libswscale", "libx264",
                                "marionette-video", "marionette-desktop", "libQt",
                                "marionette-live", "libmarionette_host_live", "libmarionette_host_osc",
                                "libmarionette_host_panel", "libmarionette_host_oscquery",
                                "libmarionette_host_midi", "liblo.", "libwebsockets", "libavahi",
                                "librtmidi", "libasound", "libjack", "libssl", "libcrypto", "libdbus",
                                "marionette-display", "libxcb", "libXau"})
        EXPECT_EQ(ended.maps.find(library), std::string::npos) << library << " is mapped:\n" << ended.maps;
}

// A command whose library is not in the libraries' folder beside the program says which
// library and why, and fails; the other commands are untouched. The program is copied
// into a folder whose lib/ lacks them (it still finds its linked libraries by its path).
TEST(StartTest, ACommandWhoseLibraryIsMissingSaysWhichAndWhy) {
    support::TempDir dir;
    std::filesystem::create_directories(dir.path("bin"));
    std::filesystem::create_directories(dir.path("lib"));
    const std::string program = dir.path("bin/marionette-host");
    std::filesystem::copy_file(std::string(MARIONETTE_BINDIR) + "/marionette-host", program);
    const std::string world = support::fixture("worlds/figure.wrl");
    struct Case {
        std::string words, said;
    } cases[] = {
        {"live " + world + " --osc-port 0 --duration 0.01",
         "marionette-host: live: can't load the live module '" + dir.path("bin/../lib/libmarionette-live.so") + "': "},
        {"desktop " + world,
         "marionette-host: desktop: can't load the desktop back end '" + dir.path("bin/../lib/libmarionette-desktop.so") + "': "},
    };
    for (const Case& c : cases) {
        const std::string command = program + " " + c.words + " 2>" + dir.path("err") + " >/dev/null";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.words << ": " << raw;
        const std::string err = support::readFile(dir.path("err"));
        EXPECT_EQ(err.rfind(c.said, 0), 0u) << c.words << ":\n" << err;
        EXPECT_NE(err.find("libmarionette-"), std::string::npos) << err;
    }
    // A command that needs neither still runs (the module library named, as none is beside).
    const std::string script = dir.write("one.session", "new m\n");
    const std::string command = program + " --library " + std::string(MARIONETTE_LIBDIR) + "/libmarionette.so run " + script;
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
