// The whole value path, from the host's link to the scene: JNetwork::deliver calls the
// module's inputNotify, which fetches the value through the link, and the window turns
// the joint through its bound event-in. Beside it, Coin3D's own SoSFRotation::setValue
// of the same rotation on a Transform, in the same binary.
//
//   BM_HostToScene   a value on joint input "robot left elbow" of the example robot
//   BM_BehaviourSwitch  a value on "behavior 1" (one switch-off and one switch-on)
//   BM_CoinSetValue  SoSFRotation::setValue on the same joint of the same world, read by
//                    Coin in this process (the viewer's scene is in its world process)
//
// Whoever gives a value, on the same joint input, beside the anchor:
//   BM_BareInputNotify  the anchor: the module's inputNotify called on the host's link
//   (each on the robot in its viewer, scene:1, and on a module without one, scene:0)
//   BM_SendInput        HostSession::send through an input made ready once (what OSC, the
//                       panels and the embedding API do for each value)
//   BM_SendByName       HostSession::send by the module's name (a script's `send` line)
//   BM_OscToScene       an OSC packet "/m/robot_left_elbow" i V through the decoder and router
#include "host/core/Host.h"
#include "host/osc/LiveOsc.h"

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
        session.runLine("new u", "");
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

// The module the benchmarks below send to: "m", the robot in its viewer (scene:1), or
// "u", a Marionette never opened (scene:0), which drops the value in the module: the host
// thread's own part of a value alone.
const char* target(const benchmark::State& state) { return state.range(0) ? "m" : "u"; }

// The input of "robot left elbow" on the robot, the same number on the other.
int elbow(Robot& r) { return r.session.inputIndex(r.session.module("m"), "robot left elbow"); }

void BM_BareInputNotify(benchmark::State& state) {
    Robot& r = robot();
    const std::string name = target(state);
    HostSession::Input input = r.session.input(name, elbow(r));  // makes the source and link
    JModuleObj& m = r.session.module(name);
    JLinkObj* link = m.inputSet(input.index())[0];
    auto* source = static_cast<JValueSource*>(link->from);
    int value = 0;
    for (auto _ : state) {
        source->value = value;
        value = (value + 997) & 0xFFFF;
        m.inputNotify(input.index(), *link);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareInputNotify)->Arg(1)->Arg(0)->ArgName("scene");

void BM_SendInput(benchmark::State& state) {
    Robot& r = robot();
    HostSession::Input input = r.session.input(target(state), elbow(r));
    int value = 0;
    for (auto _ : state) {
        r.session.send(input, value);
        value = (value + 997) & 0xFFFF;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendInput)->Arg(1)->Arg(0)->ArgName("scene");

void BM_SendByName(benchmark::State& state) {
    Robot& r = robot();
    const std::string name = target(state);
    const int n = elbow(r);
    int value = 0;
    for (auto _ : state) {
        r.session.send(name, n, value);
        value = (value + 997) & 0xFFFF;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendByName)->Arg(1)->Arg(0)->ArgName("scene");

void BM_OscToScene(benchmark::State& state) {
    Robot& r = robot();
    std::ostringstream err;
    LiveRouter router(r.session, err);
    OscDecoder decoder(router);
    // "/m/robot_left_elbow" (on "u" its input's number) ",i" and the value, big-endian,
    // as a sender writes it: the address and the tags each padded to four bytes.
    std::string packet = state.range(0) ? "/m/robot_left_elbow" : "/u/" + std::to_string(elbow(r));
    packet.append(4 - packet.size() % 4, '\0');
    packet.append(",i\0\0\0\0\0\0", 8);
    const std::size_t at = packet.size() - 4;
    int value = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) packet[at + i] = static_cast<char>(static_cast<unsigned>(value) >> (24 - 8 * i));
        decoder.feed(packet.data(), packet.size());
        value = (value + 997) & 0xFFFF;
    }
    if (router.counts().delivered != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError(("not delivered: " + err.str()).c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OscToScene)->Arg(1)->Arg(0)->ArgName("scene");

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
