// Offline rendering of the example take (examples/robot/robot-take.session, 295 frames
// at 25 fps) by the real program, to PNG frames and to an H.264 video, beside bare
// Coin3D + OSMesa drawing the same world as many times at the same size (bench/BareCoin.h,
// a new pose each frame). Each iteration runs all three, one after the other:
//
//   BM_TakeBesideBare/W/H   counters png_fps, h264_fps (the program's whole run, start
//                           and world load included) and bare_fps (drawing alone)
//   BM_TakeSeek             a scrub in a 10-minute take of 16 joints at 50 values a second
//                           (480 000 values): 2000 seeks to random times, each the
//                           timeline's pose at that time (host/takes/Timeline.h) sent to a
//                           real Marionette in a session, median and worst; beside it,
//                           replaying the take's `send` lines from the start to 40 random
//                           times (and the end) through the same session, as `run` does
#include "BareCoin.h"
#include "WorldCamera.h"
#include "host/core/Host.h"
#include "host/frames/Offline.h"
#include "host/takes/Timeline.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <string>

namespace {

std::string examples() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/../examples/robot/";
}

using Clock = std::chrono::steady_clock;

// Seconds the program takes to render the take with these output options.
double render(const std::string& outputs, int width, int height) {
    const std::string command = std::string(MARIONETTE_BINDIR) + "/marionette-host run " + examples() +
                                "robot-take.session --quiet --fps 25 --size " + std::to_string(width) + " " +
                                std::to_string(height) + " " + outputs;
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
    return seconds;
}

void BM_TakeBesideBare(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::string take = examples() + "robot-take.session";
    const auto frames = static_cast<long>(std::floor(scriptLength(take) * 25 + 1e-9)) + 1;
    const std::string world = examples() + "robot.wrl";
    bare::Picture bare(world, width, height, bare::worldCamera(world, width, height));
    SoNode* node = bare.node("l_shoulder");
    auto* shoulder = node ? dynamic_cast<SoSFRotation*>(node->getField("rotation")) : nullptr;
    if (!shoulder) throw std::runtime_error("no l_shoulder rotation in the bare scene");
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("marionette-bench-takes-" + std::to_string(getpid()));
    double png = 0, h264 = 0, drawing = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        png += render("--sequence --frames " + (folder / "frames").string(), width, height);
        h264 += render("--video " + (folder / "take.mp4").string(), width, height);
        const auto start = Clock::now();
        for (long i = 0; i < frames; ++i) {
            shoulder->setValue(SbVec3f(0, 0, 1), static_cast<float>(i % 60) * 0.05f);
            benchmark::DoNotOptimize(bare.draw().data());
        }
        drawing += std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::filesystem::remove_all(folder);
    const double runs = static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["png_fps"] = static_cast<double>(frames) * runs / png;
    state.counters["h264_fps"] = static_cast<double>(frames) * runs / h264;
    state.counters["bare_fps"] = static_cast<double>(frames) * runs / drawing;
}
BENCHMARK(BM_TakeBesideBare)->Args({640, 480})->Args({1920, 1080})->Iterations(3)->Unit(benchmark::kSecond);

// The take: every 20 ms an advance and a value for each of the robot's 16 joints.
std::string tenMinuteTake(const std::vector<std::string>& labels) {
    std::string text = "take\nnew m\n";
    for (int step = 0; step < 10 * 60 * 50; ++step) {
        text += "advance 0.020000\n";
        for (std::size_t j = 0; j < labels.size(); ++j)
            text += "send m " + labels[j] + " " +
                    std::to_string(32768 + static_cast<int>(30000 * std::sin(step * 0.01 + static_cast<double>(j)))) + "\n";
    }
    return text;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_TakeSeek(benchmark::State& state) {
    std::ostringstream out, err;
    HostSession session({std::string(MARIONETTE_LIBDIR) + "/libmarionette.so", false}, out, err);
    session.runLine("new m", "");
    session.readDescription("m", examples() + "robot.wrl");
    JModuleObj& m = session.module("m");
    std::vector<std::string> labels;
    for (int n = 0; n < 16; ++n) labels.push_back(inputWord(m, n));
    const std::string text = tenMinuteTake(labels);
    double readSeconds = 0, seekMedian = 0, seekWorst = 0, replayMedian = 0, replayWorst = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const TakeTimeline timeline(text);
        readSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<int> inputs;
        for (std::size_t c = 0; c < timeline.inputs(); ++c) inputs.push_back(session.inputIndex(m, timeline.input(c)));
        std::mt19937_64 random(5);
        const auto anyTime = [&] { return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(timeline.length() + 1)); };
        std::vector<double> seeks;
        TakeTimeline::Pose pose;
        for (int i = 0; i < 2000; ++i) {
            const std::int64_t t = anyTime();
            start = Clock::now();
            timeline.seek(t, pose);
            for (const std::uint32_t c : pose.order()) session.send("m", inputs[c], pose.value[c]);
            seeks.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        std::vector<double> replays;
        std::vector<std::int64_t> times{timeline.length()};
        for (int i = 0; i < 40; ++i) times.push_back(anyTime());
        for (const std::int64_t t : times) {
            std::istringstream in(text);
            start = Clock::now();
            std::int64_t now = 0;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("advance ", 0) == 0) {
                    now += advanceNanoseconds(line.substr(8));
                    if (now > t) break;
                } else if (line.rfind("send ", 0) == 0) {
                    session.runLine(line, "");
                }
            }
            replays.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        seekMedian = median(seeks);
        seekWorst = *std::max_element(seeks.begin(), seeks.end());
        replayMedian = median(replays);
        replayWorst = *std::max_element(replays.begin(), replays.end());
        state.counters["values"] = static_cast<double>(timeline.values());
    }
    state.counters["read_ms"] = readSeconds * 1e3;
    state.counters["seek_median_ms"] = seekMedian * 1e3;
    state.counters["seek_worst_ms"] = seekWorst * 1e3;
    state.counters["replay_median_ms"] = replayMedian * 1e3;
    state.counters["replay_worst_ms"] = replayWorst * 1e3;
}
BENCHMARK(BM_TakeSeek)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
