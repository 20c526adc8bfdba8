// What a viewer and its world process both know of a scene: the field type codes, the
// look of the control and how the pointer moves a camera. Nothing of the toolkit or of Coin3D.
// Threads: constants only; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace worldviewer {

// Field type codes answered by EventIn::getType.
enum FieldType : int { SFBool = 1, SFColor, SFFloat, SFImage, SFInt32, SFNode, SFRotation,
                       SFString, SFTime, SFVec2f, SFVec3f, MFField = 100 };

// How a world is shown: set by the viewer (its initial state record, WorldViewer.h) and
// sent to its world process, which draws by it.
struct State {
    float background[3] = {0, 0, 0};  // RGB in 0..1, shown where the world has no Background
    bool headlight = true;            // a NavigationInfo's headlight FALSE still turns it off
    int width = 640;                  // size of a picture asked for without one
    int height = 480;
};
// How the pointer moves a viewer's camera, in the toolkit's viewer window and in a world
// process's live window alike. dx, dy: the pointer's move in pixels (down positive) in a
// view of width x height pixels.
struct CameraStep {
    float x = 0, y = 0;
};
// A drag: half a turn across the whole width; dragging down looks down on the scene.
inline CameraStep orbitForDrag(int dx, int dy, int width, int height) {
    constexpr float pi = 3.14159265f;
    return {-static_cast<float>(dx) * pi / static_cast<float>(std::max(1, width)),
            static_cast<float>(dy) * pi / static_cast<float>(std::max(1, height))};
}
// A pan drag: the scene follows the pointer (the camera goes the other way), in view heights.
inline CameraStep panForDrag(int dx, int dy, int height) {
    const float h = static_cast<float>(std::max(1, height));
    return {-static_cast<float>(dx) / h, static_cast<float>(dy) / h};
}
// Wheel notches away from the user (positive) go 15 % closer each.
inline float zoomForNotches(float notches) { return std::pow(0.85f, notches); }

}  // namespace worldviewer
