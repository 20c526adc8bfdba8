// The joints a world process finds in its world, as they travel to the host (the answer
// to a `joints` request). Both sides include this; it needs nothing of Coin3D. The world
// process only reports what the world holds; what a description makes of it (labels,
// axes, swings, what is skipped) is the host's.
// Threads: plain data and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace worldprocess {

struct SceneJoint {
    std::string defName;   // empty: the node has no DEF name
    std::string name;      // its `name` field (a prototype's), or empty
    std::string nodeType;  // "Joint" (an instance of a PROTO of that name) or "Transform"
    int parent = -1;       // index of the nearest enclosing joint in SceneJoints::joints; -1: none
    float centre[3] = {0, 0, 0};  // its centre in world coordinates, as the world is read
    bool hasJointAxis = false;    // the node has a `jointAxis` field
    float jointAxis[3] = {0, 0, 0};  // in the joint's own frame
    // The world directions (each of length 1) of the x, y and z of the frame its rotation
    // turns in, as the world is read: a turn about its own axis a is one about
    // a0 frame[0..2] + a1 frame[3..5] + a2 frame[6..8] in the world.
    float frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<float> llimit, ulimit;
    std::string jointType;        // its `jointType` field, or empty
    bool hasRotation = true;      // it has an exposed SFRotation `rotation` to turn
    bool nameTaken = false;       // its DEF name was first given to another node (that one binds)
    int inlineDepth = 0;          // how many Inlines it lies inside
};

struct SceneJoints {
    std::vector<SceneJoint> joints;  // depth first, in the order the file gives them
    bool humanoid = false;           // a Humanoid node with a `joints` field was found
    // The Humanoid's `joints` list as indices into joints (entries that are no joint found
    // in the tree are left out).
    std::vector<int> humanoidOrder;
    int humanoidEntriesUnknown = 0;  // entries of that list that are no joint found in the tree
};

// Sizes a world process may answer with (the host refuses more): enough for any figure.
constexpr std::size_t maxSceneJoints = 4096;
constexpr std::size_t maxLimitValues = 16;
constexpr std::size_t maxJointText = 1024;

// The reply payload of a `joints` request, and its reading. decodeSceneJoints checks
// everything (a world process is not trusted): false for any payload that is not exactly
// a list as encodeSceneJoints writes it, within the sizes above.
std::string encodeSceneJoints(const SceneJoints& joints);
bool decodeSceneJoints(const std::string& payload, SceneJoints* joints);

}  // namespace worldprocess
