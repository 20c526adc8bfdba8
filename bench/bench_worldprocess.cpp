// Worlds in their own process: what the host's side of the link to a world process
// costs, beside Coin3D in this process doing the same.
//
//   BM_BareSetValue         SoSFRotation::setValue on the example robot's l_elbow, read
//                           by Coin in this process and never drawn
//   BM_BareSetValueDrawn    the same in the robot of a bare Coin3D + OSMesa program
//                           (bench/BareCoin.h) that has drawn it (the anchor: a scene once
//                           drawn keeps bounding-box caches that every change clears)
//   BM_HostQueuesValue      the same rotation queued for the world process (what the host
//                           thread spends a value; the process catches up between bursts,
//                           outside the timing)
//   BM_SceneAppliesValues   bursts of 16,384 values, from the first queued to the last
//                           applied by the world process: its rate (real time a value)
//   BM_SceneBesideBare      a burst of bare setValues (drawn and not) and one through the
//                           world process in turn, each iteration: ns a value of each and
//                           the ratio to the drawn one, in real time and in CPU time (the
//                           world process's from /proc, to the clock tick over the run)
//   BM_ValueLatency/idle:0  one value, queued to applied, while the process is awake
//   BM_ValueLatency/idle:1  the same after 2 ms without values (the process sleeps)
//                           (counters p50_us, p99_us over every value sent)
//   BM_BareRead             Coin reading the robot in this process (SoDB::init before)
//   BM_WorldProcessStart    a world process started and the robot read and drawn once
//                           there (what a pick costs)
//   BM_StartInParts         the same taken apart, each part started anew in every
//                           iteration (counters in ms): a bare program started and waited
//                           for (/bin/true); marionette-world alone (its libraries loaded,
//                           its limits set, stopping at its missing ring); started until it
//                           answers a ping (the engine, OSMesa and the sandbox started);
//                           until an empty world is read; until the robot is read (read
//                           and its first small picture drawn); then its first and second
//                           640 x 480 pictures
//   BM_PickBesideBare       a pick (a world process made, the robot read and drawn once at
//                           640 x 480) and a second pick of the same world, beside the
//                           bare program that starts, reads and draws it once (bare_pick),
//                           in turn each iteration: counters in ms and the ratios
//   BM_FiguresAtOnce/N      N robots, one world process each, each posed and drawn at
//                           640 x 480 at once: counter ms a round, fps a figure
#include "BareCoin.h"
#include "WorldCamera.h"
#include "platform/worldviewer/Link.h"
#include "platform/worldviewer/WorldViewer.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>
#include <Inventor/nodes/SoSeparator.h>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using worldviewer::detail::Link;
using namespace worldprocess;
using Clock = std::chrono::steady_clock;

const std::string robot = MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_worldprocess: %s\n", why.c_str());
    std::exit(1);
}

float angleFor(std::size_t i) { return static_cast<float>(i % 1000) * 0.001f - 0.5f; }

// A world process with the robot read, and the handle of l_elbow's set_rotation there.
struct Robot {
    std::unique_ptr<Link> link = std::make_unique<Link>();
    std::uint32_t elbow = 0;

    Robot() {
        Reply reply;
        if (!link->request(message::Load{0.0, robot}, &reply, 60000) || reply.status != Status::ok)
            fail("can't read the robot: " + link->stopCause());
        message::Handle node;
        if (!link->request(message::GetNode{"l_elbow"}, &reply) || !readAnswer(reply, &node))
            fail("no l_elbow");
        message::EventIn answer;
        if (!link->request(message::GetEventIn{node.handle, "set_rotation"}, &reply) ||
            !readAnswer(reply, &answer))
            fail("no set_rotation");
        elbow = answer.handle;
    }
    void send(std::size_t i) {
        link->send(message::Rotation{elbow, {1, 0, 0, angleFor(i)}});
    }
    // Spins with a pause: a bare spin would take the execution units of a core that the
    // world process may share (a sibling thread of the same core).
    void waitApplied() const {
        while (link->applied() != link->queued() && link->alive()) __builtin_ia32_pause();
    }
};

SoSFRotation* bareElbow() {
    static SoSFRotation* field = [] {
        SoDB::init();
        SoInput input;
        if (!input.openFile(robot.c_str())) fail("can't open the robot");
        SoSeparator* root = SoDB::readAll(&input);
        if (!root) fail("can't read the robot");
        root->ref();  // for the whole run
        SoNode* joint = SoNode::getByName("l_elbow");
        auto* rotation = joint ? dynamic_cast<SoSFRotation*>(joint->getField("rotation")) : nullptr;
        if (!rotation) fail("no l_elbow rotation");
        return rotation;
    }();
    return field;
}

// The robot of a bare Coin3D + OSMesa program, drawn once at 640 x 480 with the camera the
// world process uses, and its l_elbow rotation.
SoSFRotation* drawnElbow() {
    static SoSFRotation* field = [] {
        static bare::Picture picture(robot, 640, 480, bare::worldCamera(robot, 640, 480));
        picture.draw();
        SoNode* joint = picture.node("l_elbow");
        auto* rotation = joint ? dynamic_cast<SoSFRotation*>(joint->getField("rotation")) : nullptr;
        if (!rotation) fail("no l_elbow rotation in the bare program's robot");
        return rotation;
    }();
    return field;
}

void setValues(benchmark::State& state, SoSFRotation* elbow) {
    std::size_t i = 0;
    for (auto _ : state) elbow->setValue(SbRotation(SbVec3f(1, 0, 0), angleFor(i++)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_BareSetValue(benchmark::State& state) { setValues(state, bareElbow()); }
BENCHMARK(BM_BareSetValue);

void BM_BareSetValueDrawn(benchmark::State& state) { setValues(state, drawnElbow()); }
BENCHMARK(BM_BareSetValueDrawn);

constexpr std::size_t burst = 16384;  // half the ring: queuing one never waits

void BM_HostQueuesValue(benchmark::State& state) {
    Robot figure;
    std::size_t i = 0;
    for (auto _ : state) {
        figure.send(i);
        if (++i % burst == 0) {
            state.PauseTiming();
            figure.waitApplied();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HostQueuesValue);

void BM_SceneAppliesValues(benchmark::State& state) {
    Robot figure;
    std::size_t i = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < burst; ++k) figure.send(i++);
        figure.waitApplied();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst));
    state.counters["ns_a_value"] = benchmark::Counter(
        static_cast<double>(state.iterations() * burst),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SceneAppliesValues)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two rates in turn, a burst of each an iteration, so that both see the same load
// of a shared machine: counters bare_ns and scene_ns a value, ratio scene / bare.
// CPU time of the newest process this one started (its world process): all its threads,
// in seconds, to the clock tick.
double childCpuSeconds() {
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::string pid, last;
    while (list >> pid) last = pid;
    std::ifstream stat("/proc/" + last + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_SceneBesideBare(benchmark::State& state) {
    Robot figure;
    SoSFRotation* undrawn = bareElbow();
    SoSFRotation* drawn = drawnElbow();
    using Nanoseconds = std::chrono::duration<double, std::nano>;
    Nanoseconds bare{}, bareDrawn{}, scene{};
    std::size_t i = 0;
    auto timed = [&](SoSFRotation* elbow) {
        const auto t0 = Clock::now();
        for (std::size_t k = 0; k < burst; ++k)
            elbow->setValue(SbRotation(SbVec3f(1, 0, 0), angleFor(i + k)));
        return Clock::now() - t0;
    };
    const double childStart = childCpuSeconds();
    double drawnCpu = 0;
    for (auto _ : state) {
        bare += timed(undrawn);
        const double cpu = threadCpuSeconds();
        bareDrawn += timed(drawn);
        drawnCpu += threadCpuSeconds() - cpu;
        const auto t0 = Clock::now();
        for (std::size_t k = 0; k < burst; ++k) figure.send(i + k);
        figure.waitApplied();
        scene += Clock::now() - t0;
        i += burst;
    }
    const double values = static_cast<double>(state.iterations() * burst);
    state.counters["bare_ns"] = bare.count() / values;
    state.counters["drawn_ns"] = bareDrawn.count() / values;
    state.counters["scene_ns"] = scene.count() / values;
    state.counters["ratio"] = scene.count() / bareDrawn.count();
    // CPU time, which a machine shared with other work does not stretch as it stretches
    // the time a value waits for the world process to be given a CPU.
    const double childCpu = childCpuSeconds() - childStart;
    state.counters["drawn_cpu_ns"] = drawnCpu * 1e9 / values;
    state.counters["scene_cpu_ns"] = childCpu * 1e9 / values;
    state.counters["cpu_ratio"] = childCpu / drawnCpu;
}
BENCHMARK(BM_SceneBesideBare)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ValueLatency(benchmark::State& state) {
    Robot figure;
    const bool idle = state.range(0) != 0;
    std::vector<double> samples;
    std::size_t i = 0;
    for (auto _ : state) {
        if (idle) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state.ResumeTiming();
        }
        const auto sent = Clock::now();
        figure.send(i++);
        figure.waitApplied();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    }
}
BENCHMARK(BM_ValueLatency)->Arg(0)->Arg(1)->ArgName("idle")->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareRead(benchmark::State& state) {
    SoDB::init();
    for (auto _ : state) {
        SoInput input;
        if (!input.openFile(robot.c_str())) fail("can't open the robot");
        SoSeparator* root = SoDB::readAll(&input);
        if (!root) fail("can't read the robot");
        root->ref();
        root->unref();
    }
}
BENCHMARK(BM_BareRead)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WorldProcessStart(benchmark::State& state) {
    for (auto _ : state) {
        Link link;
        Reply reply;
        if (!link.request(message::Load{0.0, robot}, &reply, 60000) || reply.status != Status::ok)
            fail("can't read the robot");
    }
}
BENCHMARK(BM_WorldProcessStart)->UseRealTime()->Unit(benchmark::kMillisecond);

extern "C" char** environ;

// Starts program with /dev/null as fds 0 to 6 and waits for it.
void runAlone(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 6; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        fail("can't start " + program);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::string worldProgram() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("can't find this program");
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.find_last_of('/')) + "/marionette-world";
}

void load(Link& link, const std::string& world) {
    Reply reply;
    if (!link.request(message::Load{0.0, world}, &reply, 60000) || reply.status != Status::ok)
        fail("can't read " + world + ": " + link.stopCause());
}

void draw(Link& link, int width, int height) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
    if (!link.picture(bytes)) fail("no picture memory");
    Reply reply;
    if (!link.request(message::Draw{width, height, bytes}, &reply) || reply.status != Status::ok)
        fail("can't draw: " + link.stopCause());
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// CPU time a process's threads have had, in ms (the scheduler's count, in ns).
double cpuMilliseconds(pid_t pid) {
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* folder = opendir(tasks.c_str())) {
        while (dirent* task = readdir(folder)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + task->d_name + "/schedstat");
            double ns = 0;
            if (in >> ns) total += ns / 1e6;
        }
        closedir(folder);
    }
    return total;
}

void BM_PickBesideBare(benchmark::State& state) {
    const bare::Camera camera = bare::worldCamera(robot, 640, 480);
    std::vector<std::string> words = {worldProgram().substr(0, worldProgram().find_last_of('/')) + "/bare_pick", robot};
    for (float n : {camera.position[0], camera.position[1], camera.position[2], camera.orientation[0],
                    camera.orientation[1], camera.orientation[2], camera.orientation[3], camera.heightAngle,
                    camera.nearDistance, camera.farDistance})
        words.push_back(std::to_string(n));
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Real time, and the world process's CPU time (the host's share is a request's).
    auto pick = [](double* cpu) {
        const auto start = std::chrono::steady_clock::now();
        Link link;
        load(link, robot);
        draw(link, 640, 480);
        *cpu += cpuMilliseconds(link.pid());
        return millisecondsSince(start);
    };
    double ignored = 0;
    pick(&ignored);  // the ready process started
    // It draws the rest of its warm-up while no pick waits (docs/worldprocess.md): the
    // picks timed here are those after it; MARIONETTE_PICK_EARLY=1 times those during it.
    if (!std::getenv("MARIONETTE_PICK_EARLY")) std::this_thread::sleep_for(std::chrono::seconds(4));
    double bare = 0, first = 0, second = 0, bareCpu = 0, firstCpu = 0, secondCpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("can't start bare_pick");
        int status = 0;
        rusage used{};
        wait4(pid, &status, 0, &used);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("bare_pick failed");
        bare += millisecondsSince(start);
        bareCpu += (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
                   (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
        first += pick(&firstCpu);
        second += pick(&secondCpu);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare / n;
    state.counters["pick_ms"] = first / n;
    state.counters["second_ms"] = second / n;
    state.counters["pick_x"] = first / bare;
    state.counters["second_x"] = second / bare;
    state.counters["bare_cpu_ms"] = bareCpu / n;
    state.counters["pick_cpu_ms"] = firstCpu / n;
    state.counters["second_cpu_ms"] = secondCpu / n;
    state.counters["pick_cpu_x"] = firstCpu / bareCpu;
}
BENCHMARK(BM_PickBesideBare)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StartInParts(benchmark::State& state) {
    const std::string program = worldProgram();
    char folder[] = "/tmp/bench_worldprocess.XXXXXX";
    if (!mkdtemp(folder)) fail("can't make a temporary folder");
    const std::string empty = std::string(folder) + "/empty.wrl";
    if (FILE* file = std::fopen(empty.c_str(), "w")) {
        std::fputs("#VRML V2.0 utf8\n", file);
        std::fclose(file);
    }
    using Milliseconds = std::chrono::duration<double, std::milli>;
    Milliseconds parts[7]{};
    for (auto _ : state) {
        auto t = Clock::now();
        auto lap = [&](int part) {
            const auto now = Clock::now();
            parts[part] += now - t;
            t = now;
        };
        runAlone("/bin/true");
        lap(0);
        runAlone(program);
        lap(1);
        {
            Link link;
            Reply reply;
            if (!link.request(message::Ping{}, &reply, 60000)) fail("no answer: " + link.stopCause());
            lap(2);
        }
        t = Clock::now();
        {
            Link link;
            load(link, empty);
            lap(3);
        }
        t = Clock::now();
        Link link;
        load(link, robot);
        lap(4);
        draw(link, 640, 480);
        lap(5);
        draw(link, 640, 480);
        lap(6);
    }
    const double n = static_cast<double>(state.iterations());
    const char* names[] = {"true_ms",  "alone_ms", "ready_ms", "empty_ms",
                           "robot_ms", "first_ms", "second_ms"};
    for (int i = 0; i < 7; ++i) state.counters[names[i]] = parts[i].count() / n;
    std::remove(empty.c_str());
    rmdir(folder);
}
BENCHMARK(BM_StartInParts)->UseRealTime()->Unit(benchmark::kMillisecond);

// N controls, as N viewer windows are: each with the robot, posed and drawn each round,
// all pictures asked for first, then taken.
void BM_FiguresAtOnce(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    struct Figure {
        IUnknown* control = nullptr;
        IWorldPictureAhead* ahead = nullptr;
        SFRotationEventIn* elbow = nullptr;
    };
    std::vector<Figure> figures(static_cast<std::size_t>(n));
    for (Figure& f : figures) {
        f.control = worldviewer::createControl();
        void* p = nullptr;
        f.control->QueryInterface(IID_IDispatch, &p);
        auto* dispatch = static_cast<IDispatch*>(p);
        std::string error;
        VARIANT path(robot), none, browser, node, eventIn;
        VARIANT name("l_elbow"), which("set_rotation");
        if (FAILED(dispatch->Invoke(worldviewer::dispidWorld, DISPATCH_PROPERTYPUT, &path, 1, &none,
                                    &error)) ||
            FAILED(dispatch->Invoke(worldviewer::dispidGetBrowser, DISPATCH_METHOD, nullptr, 0,
                                    &browser, &error)) ||
            FAILED(browser.dispatchValue()->Invoke(worldviewer::dispidGetNode, DISPATCH_METHOD, &name,
                                                   1, &node, &error)) ||
            FAILED(node.dispatchValue()->Invoke(worldviewer::dispidGetEventIn, DISPATCH_METHOD,
                                                &which, 1, &eventIn, &error)))
            fail("a figure: " + error);
        eventIn.dispatchValue()->QueryInterface(IID_SFRotationEventIn, &p);
        f.elbow = static_cast<SFRotationEventIn*>(p);
        f.control->QueryInterface(IID_IWorldPictureAhead, &p);
        f.ahead = static_cast<IWorldPictureAhead*>(p);
        dispatch->Release();
    }
    std::vector<std::uint8_t> rgba;
    std::string error;
    std::size_t i = 0;
    for (auto _ : state) {
        for (Figure& f : figures) {
            f.elbow->setValue(1, 0, 0, angleFor(i++));
            f.ahead->AskPicture(640, 480);
        }
        for (Figure& f : figures)
            if (FAILED(f.ahead->TakePicture(&rgba, &error))) fail("a picture: " + error);
    }
    const double seconds = static_cast<double>(state.iterations());
    state.counters["fps_a_figure"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    for (Figure& f : figures) {
        f.elbow->Release();
        f.ahead->Release();
        f.control->Release();
    }
}
BENCHMARK(BM_FiguresAtOnce)->Arg(1)->Arg(10)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
