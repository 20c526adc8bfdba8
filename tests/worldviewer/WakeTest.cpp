// A world process asleep is woken for the one-way messages that flood it (values, the
// clock's time) once a wake interval, as a live run sets it, and for a question at once.
#include "Client.h"

#include "support/Processes.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace wvtest;

namespace {

// The context switches of this process's world processes so far (the ready process left out).
long worldSwitches() {
    long sum = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = readdir(proc)) {
        const long pid = std::atol(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        long parent = -1, switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) parent = std::atol(line.c_str() + 5);
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches += std::atol(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) switches += std::atol(line.c_str() + 27);
        }
        if (parent == getpid() && !support::isReadyProcess(pid)) sum += switches;
    }
    closedir(proc);
    return sum;
}

TEST(WakeInterval, AFloodOfValuesWakesASleepingWorldProcessOnceAnIntervalAndAQuestionSeesThemAll) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    ASSERT_TRUE(arm);
    // 100 values a millisecond apart (the world process falls asleep between them), the
    // clock set between them as the live loop sets it.
    auto flood = [&](float from) {
        const long before = worldSwitches();
        for (int i = 0; i < 100; ++i) {
            arm->setValue(0, 0, 1, from + static_cast<float>(i) * 0.001f);
            worldviewer::setTime(worldviewer::time() + 0.001);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return worldSwitches() - before;
    };
    const long eachValue = flood(0.1f);
    expectRotation(viewer.field("arm", "rotation"), 0, 0, 1, 0.199f);
    worldviewer::setWakeInterval(0.05);
    const long interval = flood(0.3f);
    expectRotation(viewer.field("arm", "rotation"), 0, 0, 1, 0.399f);  // asked: every value is in
    worldviewer::setWakeInterval(0);
    if (eachValue < 20) GTEST_SKIP() << "the world process hardly slept between values: " << eachValue;
    EXPECT_LT(interval * 4, eachValue) << interval << " switches against " << eachValue;
}

}  // namespace
