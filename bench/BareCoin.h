// A world drawn by Coin3D and OSMesa alone, as a program that uses the two and nothing
// else would draw it: the anchor that the world viewer's pictures are timed and
// compared against (bench_worldviewer, and a test that the pictures are the same).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SoNode;
class SoSeparator;
class SoGLRenderAction;

namespace bare {

struct Camera {
    float position[3];
    float orientation[4];  // quaternion x, y, z, w
    float heightAngle;
    float nearDistance;
    float farDistance;
};

class Picture {
public:
    // Reads the world file; its first Background and NavigationInfo give the sky and the
    // headlight, looked up once. Throws std::runtime_error when it can't be read.
    Picture(const std::string& world, int width, int height, const Camera& camera);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // The node DEF'd as name in this world; nullptr when there is none.
    SoNode* node(const char* name) const;
    // One frame: RGBA bytes, rows top first.
    const std::vector<std::uint8_t>& draw();

private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
    void* context_ = nullptr;
    SoSeparator* root_ = nullptr;
    SoNode* scene_ = nullptr;
    SoGLRenderAction* render_ = nullptr;
    float sky_[3] = {0, 0, 0};
};

}  // namespace bare
