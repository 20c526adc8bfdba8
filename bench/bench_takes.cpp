// Offline rendering of the example take (examples/robot/robot-take.session, 295 frames
// at 25 fps) by the real program, to PNG frames and to an H.264 video, beside bare
// Coin3D + OSMesa drawing the same world as many times at the same size (bench/BareCoin.h,
// a new pose each frame). Each iteration runs all three, one after the other:
//
//   BM_TakeBesideBare/W/H   counters png_fps, h264_fps (the program's whole run, start
//                           and world load included) and bare_fps (drawing alone)
#include "BareCoin.h"
#include "WorldCamera.h"
#include "host/frames/Offline.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

BENCHMARK_MAIN();
