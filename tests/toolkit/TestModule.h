// What the toolkit tests see of their module library (libtoolkit_testmodule.so): its
// application object's log, the fake control's settings and record, and a way to put
// resources into its table at run time.
#pragma once

#include "platform/toolkit/Afx.h"

#include <cstdint>
#include <string>
#include <vector>

// The fake control's class id (a class of the test library).
inline constexpr GUID CLSID_TestControl{0x6A1B2C3D, 0x4E5F, 0x4A6B,
                                        {0x8C, 0x7D, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};

enum class TestControlMode {
    works,
    factoryFails,    // the factory answers nullptr
    initStateFails,  // IAfxControl::InitState answers E_FAIL
    noSite,          // the object has no IAfxControl
};

// Dispatch ids of the fake control.
constexpr DISPID DISPID_TEXT = 1;          // property put: a string, kept in lastText
constexpr DISPID DISPID_CHILD = 2;         // method: answers a new dispatch object
constexpr DISPID DISPID_FAIL = 3;          // method: fails with errorText "no such node \"x\""
constexpr DISPID DISPID_ADD = 4;           // method: answers the sum of two ints

struct TestHooks {
    std::vector<std::string>* events = nullptr;  // the test's log, set by the test
    TestControlMode mode = TestControlMode::works;
    int controlsAlive = 0;  // fake controls and their child objects not yet released
    int closes = 0;
    bool stateWasNull = true;
    std::vector<std::uint8_t> state;  // the last InitState record
    int extentWidth = -1, extentHeight = -1;
    std::string lastText;
};

extern "C" {
TestHooks* tkTestHooks();
// Replaces (or adds) a resource of the library's table; data is copied.
void tkTestSetResource(const char* type, int id, const void* data, std::size_t size);
void tkTestRemoveResource(const char* type, int id);
// A self-deleting dialog of the library's own class, created from templateId.
CDialog* tkTestOpenDialog(int templateId, CWnd* owner);
}
