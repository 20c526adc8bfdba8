// The module library loaded and unloaded many times in one process, as a host does when a
// user reloads it, with modules made, used (a window opened, a world picked, values sent)
// and destroyed in between. Its own program: nothing else here may hold the library.
#include "host/core/ModuleLibrary.h"
#include "module/Inspect.h"
#include "platform/host/JHost.h"
#include "platform/toolkit/AfxDriver.h"
#include "platform/worldviewer/WorldViewer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define RELIABILITY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RELIABILITY_ASAN 1
#endif
#endif

namespace {

const std::string library = std::string(MARIONETTE_LIBDIR) + "/libmarionette.so";
const std::string world = std::string(MARIONETTE_FIXTURES) + "/reliability/first.wrl";

bool mapped() {
    void* handle = dlopen(library.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

int count(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// One round of what a user does between a load and an unload.
void useTheLibrary(ModuleLibrary& loaded) {
    auto find = reinterpret_cast<MarionetteInspectorFunction>(loaded.symbol("marionetteInspector"));
    ASSERT_TRUE(find);
    const MarionetteInspector* inspector = find();

    JNetwork network;
    JModuleObj* a = network.addModule("Marionette", "a");
    JModuleObj* b = network.addModule("Marionette", "b");
    ASSERT_TRUE(a && b);
    a->open();
    MarionetteViewerState viewer{};
    ASSERT_TRUE(inspector->viewer(a, &viewer));
    ASSERT_TRUE(viewer.window) << "the window opens";
    afxdriver::queueFileDialogAnswer(world);
    afxdriver::click(viewer.window, 1002);
    ASSERT_EQ(a->inputCount, 5) << "a0, a1, freeze, two behaviours";

    std::unique_ptr<JObject> copy(a->clone());
    auto* clone = dynamic_cast<JModuleObj*>(copy.release());
    ASSERT_TRUE(clone);
    network.adopt(std::unique_ptr<JModuleObj>(clone), "c");
    for (int value = 0; value < 65536; value += 8191) {
        network.send(a, 0, value);
        network.send(clone, 1, value);
    }
    network.send(clone, 4, 0);  // behaviour 2 on
    worldviewer::setTime(worldviewer::time() + 0.25);
    network.send(a, 2, 0);  // freeze
    network.removeModule("a");  // while its window is shown; the clone goes on
    network.send(clone, 0, 12345);
    b->open();
    network.removeModule("b");
    // The network goes with the rest of its modules; the windows stay until the unload.
}

TEST(LoadUnload, AHundredTimesInOneProcess) {
    // The host's own window, the owner of the windows that modules open.
    std::unique_ptr<CWnd> main;
    const int modulesBefore = jModulesAlive();
    [[maybe_unused]] std::size_t heapAfterWarmUp = 0;
    constexpr int rounds = 100, warmUp = 10;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int registered = JRegistry::instance().registrations("Marionette");
        {
            ModuleLibrary loaded;
            ASSERT_TRUE(loaded.load(library)) << loaded.error();
            ASSERT_TRUE(mapped());
            EXPECT_EQ(JRegistry::instance().registrations("Marionette"), registered + 1)
                << "registration happens once per load";
            EXPECT_EQ(count(JRegistry::instance().names(), "Marionette"), 1);
            EXPECT_EQ(jModulesAlive(), modulesBefore + 1) << "the registered prototype only";
            if (!main) {
                main = std::make_unique<CWnd>();
                main->CreateTopLevel("host", CRect(0, 0, 800, 600));
                main->ShowWindow(SW_SHOWNORMAL);
            }
            main->SetActiveWindow();

            useTheLibrary(loaded);
            if (HasFatalFailure()) return;
            EXPECT_EQ(jModulesAlive(), modulesBefore + 1) << "every module of the round is gone";
            EXPECT_GE(afxdriver::topLevelWindows().size(), 3u) << "host window and two viewers";
            loaded.unload();
        }
        EXPECT_FALSE(mapped()) << "the library's code is really gone";
        EXPECT_EQ(count(JRegistry::instance().names(), "Marionette"), 0);
        EXPECT_EQ(jModulesAlive(), modulesBefore);
        EXPECT_EQ(afxdriver::topLevelWindows().size(), 1u) << "the viewer windows went with it";
        EXPECT_EQ(AfxGetApp(), nullptr) << "the application object went last";
        if (round == warmUp) heapAfterWarmUp = mallinfo2().uordblks;
    }
#ifndef RELIABILITY_ASAN
    // The heap in use grows by no more than the toolkit's records of the windows that
    // were destroyed (it keeps one of about 340 bytes for each, 8 a round here, so that a
    // stale handle never points at freed memory). A module, a description's texts or a
    // world's scene left behind would each be more. The leak check proper is
    // LeakSanitizer's, in the sanitizer build.
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heapAfterWarmUp);
    const long perRound = grown / (rounds - warmUp);
    EXPECT_LT(perRound, 4096) << "heap grew by " << grown << " bytes over "
                              << (rounds - warmUp) << " rounds";
    RecordProperty("heapGrowthPerRound", static_cast<int>(perRound));
#endif
    main.reset();
}

// A library that can't be loaded leaves the registry as it was, and the next load works.
TEST(LoadUnload, AFailedLoadRegistersNothing) {
    const int registered = JRegistry::instance().registrations("Marionette");
    ModuleLibrary broken;
    EXPECT_FALSE(broken.load(std::string(MARIONETTE_FIXTURES) + "/reliability/first.wrl"));
    EXPECT_NE(broken.error().find("first.wrl"), std::string::npos) << broken.error();
    EXPECT_EQ(JRegistry::instance().registrations("Marionette"), registered);
    ModuleLibrary good;
    ASSERT_TRUE(good.load(library)) << good.error();
    EXPECT_EQ(JRegistry::instance().registrations("Marionette"), registered + 1);
    // Loading it again through the same object unloads the first copy.
    ASSERT_TRUE(good.load(library));
    EXPECT_EQ(JRegistry::instance().registrations("Marionette"), registered + 2);
    EXPECT_EQ(count(JRegistry::instance().names(), "Marionette"), 1);
    good.unload();
    EXPECT_FALSE(mapped());
}

}  // namespace
