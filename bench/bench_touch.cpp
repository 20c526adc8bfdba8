// Taking the figure by the hand, beside the engine's own ray pick on the same scene.
//
//   BM_BareRayPick         Coin3D alone: the example robot read with SoDB, the world's own
//                          camera, an SoRayPickAction at the left forearm's pixel (the anchor)
//   BM_PickInProcess       the world process's scene code doing the same, plus the walk up
//                          the path to the joint that moves what was hit
//   BM_PickThroughControl  the whole way from a pointer to the joint named: the viewer
//                          control asks its world process (a request and its reply)
//   BM_ReachSixJoints      one frame of a reach: a chain of six one-axis joints on three
//                          axes solved toward a target, as a drag's move does (40 iterations)
// Goal: a drag that follows at 60 Hz, a pick within 2 ms and a solve within 1 ms.
#include "BareCoin.h"
#include "WorldCamera.h"
#include "host/touch/Kinematics.h"
#include "platform/worldprocess/Touch.h"
#include "platform/worldviewer/WorldViewer.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace scene = worldviewer::detail;

namespace {

constexpr int width = 640, height = 480;

std::string robotPath() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/../examples/robot/robot.wrl";
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_touch: %s\n", why.c_str());
    std::exit(1);
}

const std::vector<std::string> joints = {"hip", "spine", "neck", "skull", "l_shoulder", "r_shoulder",
    "l_elbow", "r_elbow", "l_wrist", "r_wrist", "l_hip", "r_hip", "l_knee", "r_knee", "l_ankle", "r_ankle"};

// The left forearm's pixel in the world's own view at 640 x 480.
struct Forearm {
    double x = 0, y = 0;
    Forearm() {
        std::string error;
        auto world = scene::loadWorld(robotPath(), &error);
        scene::Painter painter;
        std::vector<std::uint8_t> rgba;
        if (!world || !painter.draw(world, worldviewer::State{}, width, height, &rgba, &error)) fail(error);
        const float point[3] = {0.24f, 1.01f, 0.04f};
        if (!scene::projectPoint(painter, point, &x, &y)) fail("the forearm does not show");
    }
};

void BM_BareRayPick(benchmark::State& state) {
    const Forearm at;
    const bare::Camera camera = bare::worldCamera(robotPath(), width, height);
    SoInput input;
    if (!input.openFile(robotPath().c_str())) fail("can't open the robot");
    SoSeparator* world = SoDB::readAll(&input);
    if (!world) fail("can't read the robot");
    SoSeparator* root = new SoSeparator;
    root->ref();
    auto* eye = new SoPerspectiveCamera;
    eye->position.setValue(camera.position);
    eye->orientation.setValue(camera.orientation[0], camera.orientation[1], camera.orientation[2],
                              camera.orientation[3]);
    eye->heightAngle = camera.heightAngle;
    eye->nearDistance = camera.nearDistance;
    eye->farDistance = camera.farDistance;
    root->addChild(eye);
    root->addChild(world);
    std::size_t hits = 0;
    for (auto _ : state) {
        SoRayPickAction pick(SbViewportRegion(width, height));
        pick.setNormalizedPoint(SbVec2f(static_cast<float>(at.x / width), static_cast<float>(1 - at.y / height)));
        pick.setRadius(0.5f);
        pick.apply(root);
        hits += pick.getPickedPoint() != nullptr;
    }
    if (hits != static_cast<std::size_t>(state.iterations())) fail("the bare pick missed the forearm");
    root->unref();
}
BENCHMARK(BM_BareRayPick)->Unit(benchmark::kMicrosecond);

void BM_PickInProcess(benchmark::State& state) {
    const Forearm at;
    std::string error;
    auto world = scene::loadWorld(robotPath(), &error);
    scene::Painter painter;
    std::vector<std::uint8_t> rgba;
    if (!world || !painter.draw(world, worldviewer::State{}, width, height, &rgba, &error)) fail(error);
    std::vector<SoNode*> nodes;
    for (const std::string& name : joints) nodes.push_back(world->find(name));
    scene::PixelPick pick;
    for (auto _ : state) {
        scene::pickAt(painter, *world, at.x, at.y, nodes, &pick);
        benchmark::DoNotOptimize(pick.joint);
    }
    if (pick.joint != 6) fail("the forearm's joint is not the left elbow");
}
BENCHMARK(BM_PickInProcess)->Unit(benchmark::kMicrosecond);

void BM_PickThroughControl(benchmark::State& state) {
    const Forearm at;
    IUnknown* made = worldviewer::createControl();
    void* p = nullptr;
    made->QueryInterface(IID_IDispatch, &p);
    auto* control = static_cast<IDispatch*>(p);
    made->QueryInterface(IID_IWorldImage, &p);
    auto* image = static_cast<IWorldImage*>(p);
    made->QueryInterface(IID_IWorldTouch, &p);
    auto* touch = static_cast<IWorldTouch*>(p);
    made->Release();
    std::string error;
    VARIANT path(robotPath()), result;
    if (FAILED(control->Invoke(worldviewer::dispidWorld, DISPATCH_PROPERTYPUT, &path, 1, &result, &error)))
        fail(error);
    std::vector<std::uint8_t> rgba;
    if (FAILED(image->Render(width, height, &rgba))) fail("can't render");
    TouchPick pick;
    for (auto _ : state) {
        touch->PickPixel(at.x, at.y, joints, &pick);
        benchmark::DoNotOptimize(pick.joint);
    }
    if (pick.joint != 6) fail("the forearm's joint is not the left elbow");
    touch->Release();
    image->Release();
    control->Release();
}
BENCHMARK(BM_PickThroughControl)->Unit(benchmark::kMicrosecond);

void BM_ReachSixJoints(benchmark::State& state) {
    // A waist, a chest, a shoulder on two axes, an elbow and a wrist: six one-axis joints.
    const float divisor = 20871.337890625f;
    const std::vector<touch::ChainJoint> chain = {
        {{{0, 0.9, 0}, {0, 1, 0}}, {32768, divisor}, 32768, false},
        {{{0, 1.1, 0}, {1, 0, 0}}, {32768, divisor}, 32768, false},
        {{{0.2, 1.4, 0}, {0, 0, 1}}, {32768, divisor}, 32768, false},
        {{{0.2, 1.4, 0}, {1, 0, 0}}, {32768, divisor}, 32768, false},
        {{{0.2, 1.13, 0}, {1, 0, 0}}, {65535, divisor}, 65535, false},
        {{{0.2, 0.88, 0}, {0, 0, 1}}, {32768, divisor}, 32768, false}};
    const touch::Vec3 hand{0.2, 0.8, 0.04};
    touch::ReachResult result;
    std::size_t i = 0;
    for (auto _ : state) {
        // A target that moves a little every frame, as a pointer does.
        const double t = static_cast<double>(i++ % 100) / 100.0;
        result = touch::reach(chain, hand, {0.35 + 0.1 * t, 1.2 - 0.2 * t, 0.25}, {.iterations = 40});
        benchmark::DoNotOptimize(result.values.data());
    }
    state.counters["distance"] = result.distance;
}
BENCHMARK(BM_ReachSixJoints)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
