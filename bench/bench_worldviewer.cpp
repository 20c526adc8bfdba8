// The world viewer's value path beside Coin3D's own field setValue, and one frame.
//
//   BM_CoinFieldSetValue/scene:0 SoSFRotation::setValue on a Transform in no scene
//   BM_CoinFieldSetValue/scene:1 the same on the figure's "arm", read by Coin itself
//   BM_EventInSetValue           SFRotationEventIn::setValue on the same "arm" through
//                                the control (no trace sink)
//   BM_RenderFrame               Render of the figure at 640 x 480 through OSMesa
//   BM_FrameBesideBare/W/H/T     the example robot at W x H through the control (Render,
//                                which copies the picture into the caller's buffer, and
//                                AskPicture + ViewPicture, which leaves it where the
//                                world process drew it) and through bare Coin3D + OSMesa
//                                (bench/BareCoin.h), one after the other in every
//                                iteration, each with a new pose: ms a frame and ratios;
//                                also viewed and then copied out whole (copy_after_ratio)
//   BM_FrameCpuBesideBare/W/H/T  CPU time a frame: ours is the world process's (all its
//                                threads) and the calling thread's (Render, then the PNG
//                                encoding that a frame pool's worker does), the bare
//                                draw's is this process's (all of llvmpipe's threads);
//                                in turn each iteration, each with a new pose
//   .../threads:T                the world process on T renderer threads (-1: those the
//                                host gives a single figure; the bare draw keeps its own)
#include "BareCoin.h"
#include "WorldCamera.h"
#include "platform/worldviewer/WorldViewer.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/VRMLnodes/SoVRMLTransform.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoSeparator.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string robotPath() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/../examples/robot/robot.wrl";
}

std::string figurePath() {
#ifdef MARIONETTE_FIXTURES
    return std::string(MARIONETTE_FIXTURES) + "/worlds/figure.wrl";
#else
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/../tests/fixtures/worlds/figure.wrl";
#endif
}

// A control with the figure loaded, reached as its client reaches it.
struct Figure {
    IDispatch* control = nullptr;
    IWorldImage* image = nullptr;
    SFRotationEventIn* arm = nullptr;

    explicit Figure(const std::string& world = figurePath(), const char* joint = "arm") {
        IUnknown* made = worldviewer::createControl();
        void* p = nullptr;
        made->QueryInterface(IID_IDispatch, &p);
        control = static_cast<IDispatch*>(p);
        made->QueryInterface(IID_IWorldImage, &p);
        image = static_cast<IWorldImage*>(p);
        made->Release();
        std::string error;
        VARIANT path(world), result;
        if (FAILED(control->Invoke(worldviewer::dispidWorld, DISPATCH_PROPERTYPUT, &path, 1,
                                   &result, &error)))
            fail(error);
        VARIANT browser;
        control->Invoke(worldviewer::dispidGetBrowser, DISPATCH_METHOD, nullptr, 0, &browser, &error);
        VARIANT name(joint), node;
        if (FAILED(browser.dispatchValue()->Invoke(worldviewer::dispidGetNode, DISPATCH_METHOD, &name,
                                                   1, &node, &error)))
            fail(error);
        VARIANT eventInName("set_rotation"), eventIn;
        if (FAILED(node.dispatchValue()->Invoke(worldviewer::dispidGetEventIn, DISPATCH_METHOD,
                                                &eventInName, 1, &eventIn, &error)))
            fail(error);
        if (FAILED(eventIn.dispatchValue()->QueryInterface(IID_SFRotationEventIn, &p)))
            fail("no SFRotationEventIn");
        arm = static_cast<SFRotationEventIn*>(p);
    }
    ~Figure() {
        arm->Release();
        image->Release();
        control->Release();
    }
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "bench_worldviewer: %s\n", why.c_str());
        std::exit(1);
    }
};

// The figure whose world process draws on `threads` renderer threads (LP_NUM_THREADS
// while it is made; -1: as many as the host gives a figure alone). The bare draw's count
// is fixed by its own first context, made before.
std::unique_ptr<Figure> figureOn(int threads, const char* joint) {
    if (threads >= 0) setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    auto made = std::make_unique<Figure>(robotPath(), joint);
    unsetenv("LP_NUM_THREADS");
    return made;
}

// Angles that change every call, as joint values do.
float angleFor(std::size_t i) { return static_cast<float>(i % 1000) * 0.001f - 0.5f; }

void BM_CoinFieldSetValue(benchmark::State& state) {
    SoDB::init();  // Coin in this process, for the bare setValue
    SoVRMLTransform* transform = nullptr;
    SoSeparator* root = nullptr;
    if (state.range(0) == 0) {
        transform = new SoVRMLTransform;
        transform->ref();
    } else {
        SoInput input;
        if (!input.openFile(figurePath().c_str())) Figure::fail("can't open the figure");
        root = SoDB::readAll(&input);
        if (!root) Figure::fail("can't read the figure");
        root->ref();
        // The figure's own "arm", found before timing; the global name registry is fine
        // here since this is the one world read this way.
        transform = static_cast<SoVRMLTransform*>(SoNode::getByName("arm"));
        transform->ref();
    }
    std::size_t i = 0;
    for (auto _ : state) {
        transform->rotation.setValue(SbVec3f(0, 0, 1), angleFor(i++));
    }
    transform->unref();
    if (root) root->unref();
}
BENCHMARK(BM_CoinFieldSetValue)->Arg(0)->Arg(1)->ArgName("scene");

void BM_EventInSetValue(benchmark::State& state) {
    Figure figure;
    std::size_t i = 0;
    for (auto _ : state) {
        figure.arm->setValue(0, 0, 1, angleFor(i++));
    }
}
BENCHMARK(BM_EventInSetValue);

void BM_RenderFrame(benchmark::State& state) {
    Figure figure;
    std::vector<std::uint8_t> rgba;
    if (FAILED(figure.image->Render(640, 480, &rgba))) Figure::fail("can't render");
    std::size_t i = 0;
    for (auto _ : state) {
        figure.arm->setValue(0, 0, 1, angleFor(i++));  // a new pose each frame, as in use
        figure.image->Render(640, 480, &rgba);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond);

void BM_FrameBesideBare(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const char* joint = "l_shoulder";
    bare::Picture theirs(robotPath(), width, height, bare::worldCamera(robotPath(), width, height));
    const std::unique_ptr<Figure> figure = figureOn(static_cast<int>(state.range(2)), joint);
    Figure& ours = *figure;
    void* p = nullptr;
    if (FAILED(ours.image->QueryInterface(IID_IWorldPictureAhead, &p))) Figure::fail("no pictures ahead");
    auto* ahead = static_cast<IWorldPictureAhead*>(p);
    SoNode* node = theirs.node(joint);
    auto* shoulder = node ? dynamic_cast<SoSFRotation*>(node->getField("rotation")) : nullptr;
    if (!shoulder) Figure::fail("no l_shoulder rotation in the bare scene");
    std::vector<std::uint8_t> rgba, afterwards;
    using Clock = std::chrono::steady_clock;
    Clock::duration copied{}, viewed{}, bareTime{}, copiedAfter{};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours.arm->setValue(0, 0, 1, angleFor(i++));
        ours.image->Render(width, height, &rgba);
        benchmark::DoNotOptimize(rgba.data());
        const auto t1 = Clock::now();
        ours.arm->setValue(0, 0, 1, angleFor(i++));
        const std::uint8_t* pixels = nullptr;
        std::size_t bytes = 0;
        ahead->AskPicture(width, height);
        ahead->ViewPicture(&pixels, &bytes, nullptr);
        benchmark::DoNotOptimize(pixels);
        const auto t2 = Clock::now();
        shoulder->setValue(SbVec3f(0, 0, 1), angleFor(i++));
        benchmark::DoNotOptimize(theirs.draw().data());
        const auto t3 = Clock::now();
        // Viewed in place and then copied out whole, as Render did before it took the
        // picture band by band while the rest was read back.
        ours.arm->setValue(0, 0, 1, angleFor(i++));
        ahead->AskPicture(width, height);
        ahead->ViewPicture(&pixels, &bytes, nullptr);
        afterwards.assign(pixels, pixels + bytes);
        benchmark::DoNotOptimize(afterwards.data());
        const auto t4 = Clock::now();
        copied += t1 - t0;
        viewed += t2 - t1;
        bareTime += t3 - t2;
        copiedAfter += t4 - t3;
    }
    ahead->Release();
    const double n = static_cast<double>(state.iterations());
    auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
    state.counters["render_ms"] = ms(copied);
    state.counters["view_ms"] = ms(viewed);
    state.counters["bare_ms"] = ms(bareTime);
    state.counters["render_ratio"] = ms(copied) / ms(bareTime);
    state.counters["view_ratio"] = ms(viewed) / ms(bareTime);
    state.counters["copy_after_ratio"] = ms(copiedAfter) / ms(bareTime);
}
BENCHMARK(BM_FrameBesideBare)
    ->Args({640, 480, -1})
    ->Args({1920, 1080, -1})
    ->Args({640, 480, 0})
    ->Args({640, 480, 2})
    ->Args({640, 480, 4})
    ->Args({640, 480, 8})
    ->Args({640, 480, 15})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 4})
    ->Args({1920, 1080, 15})
    ->ArgNames({"", "", "threads"})
    ->Unit(benchmark::kMillisecond);

// The newest child of this process that is a world process (not the ready one): 0 if none.
pid_t newestWorldProcess() {
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    pid_t found = 0;
    for (pid_t pid = 0; list >> pid;) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (words.find("--ready") == std::string::npos) found = pid;
    }
    return found;
}

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_FrameCpuBesideBare(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const char* joint = "l_shoulder";
    bare::Picture theirs(robotPath(), width, height, bare::worldCamera(robotPath(), width, height));
    const std::unique_ptr<Figure> figure = figureOn(static_cast<int>(state.range(2)), joint);
    Figure& ours = *figure;
    clockid_t world{};
    const pid_t pid = newestWorldProcess();
    if (!pid || clock_getcpuclockid(pid, &world) != 0) Figure::fail("no world process to time");
    SoNode* node = theirs.node(joint);
    auto* shoulder = node ? dynamic_cast<SoSFRotation*>(node->getField("rotation")) : nullptr;
    if (!shoulder) Figure::fail("no l_shoulder rotation in the bare scene");
    std::vector<std::uint8_t> rgba, png;
    double worldCpu = 0, hostCpu = 0, encodeCpu = 0, bareCpu = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const double w0 = cpuSeconds(world), h0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        ours.arm->setValue(0, 0, 1, angleFor(i++));
        ours.image->Render(width, height, &rgba);
        const double h1 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID), w1 = cpuSeconds(world);
        worldviewer::encodePng(rgba.data(), width, height, &png);
        benchmark::DoNotOptimize(png.data());
        const double h2 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double b0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        shoulder->setValue(SbVec3f(0, 0, 1), angleFor(i++));
        benchmark::DoNotOptimize(theirs.draw().data());
        bareCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - b0;
        worldCpu += w1 - w0;
        hostCpu += h1 - h0;
        encodeCpu += h2 - h1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["world_cpu_ms"] = worldCpu / n * 1e3;
    state.counters["host_cpu_ms"] = hostCpu / n * 1e3;
    state.counters["png_cpu_ms"] = encodeCpu / n * 1e3;
    state.counters["bare_cpu_ms"] = bareCpu / n * 1e3;
    state.counters["png_kB"] = static_cast<double>(png.size()) / 1e3;
    state.counters["cpu_ratio"] = (worldCpu + hostCpu + encodeCpu) / bareCpu;
}
BENCHMARK(BM_FrameCpuBesideBare)
    ->Args({640, 480, -1})
    ->Args({640, 480, 0})
    ->Args({640, 480, 2})
    ->Args({640, 480, 4})
    ->Args({640, 480, 8})
    ->Args({640, 480, 15})
    ->ArgNames({"", "", "threads"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
