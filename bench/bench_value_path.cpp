// The whole value path, from the host's link to the scene: JNetwork::deliver calls the
// module's inputNotify, which fetches the value through the link, and the window turns
// the joint through its bound event-in. Beside it, Coin3D's own SoSFRotation::setValue
// of the same rotation on a Transform, in the same binary.
//
//   BM_HostToScene   a value on joint input "robot left elbow" of the example robot
//   BM_BehaviourSwitch  a value on "behavior 1" (one switch-off and one switch-on)
//   BM_CoinSetValue  SoSFRotation::setValue on the same joint of the same world, read by
//                    Coin in this process (the viewer's scene is in its world process)
#include "host/Host.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

namespace {

struct Robot {
    std::ostringstream out, err;
    HostSession session;
    JLinkObj* link = nullptr;
    JValueSource* source = nullptr;

    Robot() : session({MARIONETTE_LIBDIR "/libmarionette.so", false}, out, err) {
        session.runLine("new m", "");
        session.runLine("open m", "");
        session.runLine("pick m " MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl", "");
    }
    // The host's link into an input, made by a first delivery.
    void use(const std::string& input) {
        JModuleObj& m = session.module("m");
        const int n = session.inputIndex(m, input);
        session.send("m", n, 0);
        for (const auto& l : session.network().links())
            if (l->to == &m && l->toPort == n) link = l.get();
        source = dynamic_cast<JValueSource*>(link->from);
    }
};

Robot& robot() {
    static Robot shared;
    return shared;
}

void BM_HostToScene(benchmark::State& state) {
    Robot& r = robot();
    r.use("robot left elbow");
    int value = 0;
    for (auto _ : state) {
        r.source->value = value;
        value = (value + 997) & 0xFFFF;
        r.session.network().deliver(*r.link);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostToScene);

void BM_BehaviourSwitch(benchmark::State& state) {
    Robot& r = robot();
    r.use("behavior 1");
    for (auto _ : state) r.session.network().deliver(*r.link);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BehaviourSwitch);

void BM_CoinSetValue(benchmark::State& state) {
    SoDB::init();
    SoInput input;
    SoSeparator* world = input.openFile(MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl")
                             ? SoDB::readAll(&input)
                             : nullptr;
    if (world) world->ref();
    SoNode* joint = SoNode::getByName("l_elbow");
    auto* rotation = joint ? dynamic_cast<SoSFRotation*>(joint->getField("rotation")) : nullptr;
    if (!rotation) {
        state.SkipWithError("the example world has no l_elbow rotation");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        const float angle = static_cast<float>((value - 65535) / 20871.337890625);
        value = (value + 997) & 0xFFFF;
        rotation->setValue(SbRotation(SbVec3f(1, 0, 0), angle));
    }
    state.SetItemsProcessed(state.iterations());
    world->unref();
}
BENCHMARK(BM_CoinSetValue);

}  // namespace

BENCHMARK_MAIN();
