// What tools and tests may read of a Marionette module beyond the host's operations:
// its joint tables and the bindings of its viewer window. The library exports one
// function, `marionetteInspector`, found with dlsym; it answers a table of readers.
// Threads: the readers run on the host thread, as every call into the module library does.
#pragma once

#include "platform/host/JFramework.h"
#include "platform/toolkit/Afx.h"

// The contract between the host and a module's "3D Viewer" window: the ids of the
// controls a user types into and clicks, and how many behaviours a window switches.
namespace marionette {
constexpr int pathFieldId = 1001;   // the edit field holding the world's path
constexpr int openButtonId = 1002;  // the file-open button
constexpr int behaviourCount = 10;
// What the window binds in a world: each joint's DEF node's event-in, and the behaviour
// nodes (the prefix and 0 .. behaviourCount - 1) with theirs.
constexpr const char* jointEventIn = "set_rotation";
constexpr const char* behaviourNodePrefix = "hb_behavior_";
constexpr const char* behaviourEventIn = "set_enabled";
}  // namespace marionette

struct MarionetteState {
    int inputCount;
    int jointCount;
    int freezePending;
    const void* viewer;        // the window object, or nullptr
    const char* humanoidPath;  // or nullptr
};

struct MarionetteJoint {
    const char* label;
    const char* defName;
    const char* axis;   // or nullptr
    const char* swing;  // or nullptr
};

struct MarionetteViewerJoint {
    int bound;  // 1 when joint i has an event-in
    float axis[3];
    float divisor;
    int offset;
};

struct MarionetteViewerState {
    HWND window;            // nullptr when the module has no window (or it is gone)
    const void* module;     // the module the window refers back to, or nullptr
    int boundJointCount;
    int behaviourBound[marionette::behaviourCount];
    int behaviourActive[marionette::behaviourCount];
    const char* pathText;   // the text kept by the window's data exchange
};

struct MarionetteInspector {
    int version;  // 1
    // Each answers false when the module is not a Marionette (or i is out of range).
    bool (*state)(JModuleObj* module, MarionetteState* out);
    bool (*joint)(JModuleObj* module, int i, MarionetteJoint* out);
    bool (*viewer)(JModuleObj* module, MarionetteViewerState* out);
    bool (*viewerJoint)(JModuleObj* module, int i, MarionetteViewerJoint* out);
    // Has the module read the description beside a world, as reading a saved world
    // path does.
    bool (*loadHumanoid)(JModuleObj* module, const char* worldPath);
    // The description path that belongs to a world, and what reading it says: "OK",
    // "file not found" or "file is empty". The texts live until the next call.
    const char* (*descriptionPath)(const char* worldPath);
    const char* (*descriptionStatus)(const char* worldPath);
    // How many window objects the library holds now.
    int (*windowObjects)();
};

extern "C" const MarionetteInspector* marionetteInspector();
using MarionetteInspectorFunction = const MarionetteInspector* (*)();
