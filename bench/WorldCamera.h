// The camera that the world viewer draws a world with at a size, handed to the bare
// Coin3D + OSMesa program so that both draw the same view.
#pragma once

#include "BareCoin.h"
#include "platform/worldprocess/Scene.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace bare {

inline Camera worldCamera(const std::string& world, int width, int height) {
    // What Coin and OSMesa keep for the process's life is known not to be a leak here too.
    worldviewer::detail::keepSanitizerSettings();
    std::string error;
    auto loaded = worldviewer::detail::loadWorld(world, &error);
    worldviewer::detail::Painter painter;
    std::vector<std::uint8_t> rgba;
    worldviewer::detail::Painter::Camera used{};
    if (!loaded || !painter.draw(loaded, worldviewer::State{}, width, height, &rgba, &error) ||
        !painter.camera(&used))
        throw std::runtime_error("no camera for " + world + ": " + error);
    Camera camera{};
    std::copy(used.position, used.position + 3, camera.position);
    std::copy(used.orientation, used.orientation + 4, camera.orientation);
    camera.heightAngle = used.heightAngle;
    camera.nearDistance = used.nearDistance;
    camera.farDistance = used.farDistance;
    return camera;
}

}  // namespace bare
