// Inside the world process: what lies under a pixel of the last picture, and where a
// joint turns, for a host that lets a user take the figure by the hand. Only numbers
// leave: an index into the joints the host named, points and directions.
// Threads: the world process's one thread.
#pragma once

#include "platform/worldprocess/Scene.h"

#include <vector>

namespace worldviewer::detail {

// Pixels of the last picture: x to the right, y down, a pixel's centre at +0.5.
struct PixelRay {
    float origin[3];
    float direction[3];  // length 1
};
// The line from the eye through (x, y). false before a picture of a world.
bool rayAt(const Painter& painter, double x, double y, PixelRay* ray);
// Where a world point shows; false behind the eye or before a picture of a world.
bool projectPoint(const Painter& painter, const float world[3], double* x, double* y);

struct PixelPick {
    bool hit = false;
    float point[3] = {0, 0, 0};  // world coordinates of the geometry hit
    int joint = -1;              // index into joints of the nearest above it; -1: none
};
// The nearest geometry of world under (x, y) of the last picture. false before one.
bool pickAt(const Painter& painter, const World& world, double x, double y,
            const std::vector<SoNode*>& joints, PixelPick* pick);

// Where joint turns in the world as it stands now: the pivot (a Transform's translation
// plus centre, else its origin) and axis, given in the joint's parent's coordinates as
// its rotation takes it, carried to world coordinates. false: joint is not in world.
struct JointPlace {
    float centre[3];
    float axis[3];  // length 1
};
bool jointPlace(const World& world, SoNode* joint, const float axis[3], JointPlace* place);

// For each joint, the index of the nearest of joints above it in world's scene; -1 for
// none (or a joint not in the scene).
std::vector<int> jointParents(const World& world, const std::vector<SoNode*>& joints);

}  // namespace worldviewer::detail
