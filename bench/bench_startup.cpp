// The start of the host program: a session of one line ("new m"), played by the real
// program started as a user starts it, beside a program that does nothing but start Coin
// and one that starts it and reads the example robot (the anchor: a bare Coin3D read).
// The three are timed in turn in each round, so a machine's load falls on each alike.
// MARIONETTE_HOST names another host program to time (an older build, say);
// MARIONETTE_HOST_BESIDE one more, timed in the same rounds as the first beside the read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string hostProgram() {
    const char* chosen = std::getenv("MARIONETTE_HOST");
    return chosen && *chosen ? chosen : std::string(MARIONETTE_BINDIR) + "/marionette-host";
}

// Starts the program, output thrown away, and waits for it; false when it failed.
bool runToEnd(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void timeProgram(benchmark::State& state, const std::vector<std::string>& words) {
    for (auto _ : state)
        if (!runToEnd(words)) {
            state.SkipWithError(("can't run " + words[0]).c_str());
            break;
        }
}

void BM_CoinStart(benchmark::State& state) {
    timeProgram(state, {std::string(MARIONETTE_BINDIR) + "/coin_start"});
}
BENCHMARK(BM_CoinStart)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneLineSession(benchmark::State& state) {
    const std::string script = (std::filesystem::temp_directory_path() /
                                ("bench-startup-" + std::to_string(getpid()) + ".session"))
                                   .string();
    std::ofstream(script) << "new m\n";
    timeProgram(state, {hostProgram(), "run", script});
    std::remove(script.c_str());
}
BENCHMARK(BM_OneLineSession)->UseRealTime()->Unit(benchmark::kMillisecond);

// The one-line session and the bare read in turn, each iteration: the time is the
// session's; the counters are both medians' worth of means (ms) and their ratio (and
// the same of MARIONETTE_HOST_BESIDE's session, when it names a program).
void BM_OneLineBesideCoinRead(benchmark::State& state) {
    const std::string script = (std::filesystem::temp_directory_path() /
                                ("bench-startup-" + std::to_string(getpid()) + ".session"))
                                   .string();
    std::ofstream(script) << "new m\n";
    const std::vector<std::string> session{hostProgram(), "run", script};
    const char* beside = std::getenv("MARIONETTE_HOST_BESIDE");
    const std::vector<std::string> besideSession{beside ? beside : "", "run", script};
    const std::vector<std::string> read{std::string(MARIONETTE_BINDIR) + "/coin_read",
                                        std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl"};
    using Clock = std::chrono::steady_clock;
    double sessionSeconds = 0, readSeconds = 0, besideSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool readOk = runToEnd(read);
        const auto t1 = Clock::now();
        const bool sessionOk = runToEnd(session);
        const auto t2 = Clock::now();
        const bool besideOk = !beside || !*beside || runToEnd(besideSession);
        besideSeconds += std::chrono::duration<double>(Clock::now() - t2).count();
        if (!readOk || !sessionOk || !besideOk) {
            state.SkipWithError(!readOk ? "can't run coin_read" : "can't run the host program");
            break;
        }
        readSeconds += std::chrono::duration<double>(t1 - t0).count();
        const double one = std::chrono::duration<double>(t2 - t1).count();
        sessionSeconds += one;
        state.SetIterationTime(one);
    }
    std::remove(script.c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["coin_read_ms"] = readSeconds / n * 1e3;
    state.counters["session_ms"] = sessionSeconds / n * 1e3;
    state.counters["ratio"] = readSeconds > 0 ? sessionSeconds / readSeconds : 0;
    if (beside && *beside) {
        state.counters["beside_ms"] = besideSeconds / n * 1e3;
        state.counters["beside_ratio"] = readSeconds > 0 ? besideSeconds / readSeconds : 0;
    }
}
BENCHMARK(BM_OneLineBesideCoinRead)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
