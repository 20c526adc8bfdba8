// The toolkit tests' fixture: the test module library loaded as the host loads a module
// library (dlopen, then the start of its applications), and unloaded after each test.
#pragma once

#include "platform/toolkit/AfxDriver.h"
#include "tests/toolkit/TestModule.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Driver state belongs to the process, so an earlier test's boxes, answers and callbacks
        // would otherwise leak into this one.
        afxdriver::clearMessageBoxes();
        afxdriver::clearFileDialogAnswers();
        afxdriver::setMessageBoxSink(nullptr);
        afxdriver::setFileDialogObserver(nullptr);
        // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, instead of at a
        // first call; RTLD_LOCAL keeps the library's names out of global lookup, so they are
        // reached through dlsym.
        handle = dlopen(TOOLKIT_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        hooks = reinterpret_cast<TestHooks* (*)()>(dlsym(handle, "tkTestHooks"))();
        setResource = reinterpret_cast<decltype(setResource)>(dlsym(handle, "tkTestSetResource"));
        removeResource =
            reinterpret_cast<decltype(removeResource)>(dlsym(handle, "tkTestRemoveResource"));
        openLibraryDialog =
            reinterpret_cast<decltype(openLibraryDialog)>(dlsym(handle, "tkTestOpenDialog"));
        ASSERT_TRUE(hooks && setResource && removeResource && openLibraryDialog);
        // Must precede the start below, or InitInstance would go unlogged.
        hooks->events = &events;
        ASSERT_EQ(afxdriver::startLibraryApps(), 1);
    }

    void TearDown() override { unload(); }

    // Applications are stopped while their code is still mapped, then the library goes. A second
    // call does nothing, so a test may unload early.
    void unload() {
        if (!handle) return;
        afxdriver::stopLibraryApps(AfxGetApp()->m_libraryPath);
        dlclose(handle);
        handle = nullptr;
        hooks = nullptr;
    }

    void setText(const char* type, int id, const std::string& text) {
        setResource(type, id, text.data(), text.size());
    }

    void* handle = nullptr;
    TestHooks* hooks = nullptr;
    // Lives until after TearDown, so destructors run by dlclose can still write to it.
    std::vector<std::string> events;
    void (*setResource)(const char*, int, const void*, std::size_t) = nullptr;
    void (*removeResource)(const char*, int) = nullptr;
    CDialog* (*openLibraryDialog)(int, CWnd*) = nullptr;
};

inline std::vector<std::string> messageTexts() {
    std::vector<std::string> texts;
    for (const auto& box : afxdriver::messageBoxes()) texts.push_back(box.text);
    return texts;
}
