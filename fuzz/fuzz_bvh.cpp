// Arbitrary bytes as a BVH file: the reader either refuses them with a message naming
// the line, or gives a clip whose sizes add up, whose rotations are unit quaternions,
// and whose written text reads back as the same clip.
#include "host/motion/Bvh.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_bvh: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of its own, exactly as large, so a read past its end is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    motion::BvhClip clip;
    try {
        clip = motion::readBvh(text, "f.bvh");
    } catch (const motion::BvhError& e) {
        if (std::string(e.what()).rfind("f.bvh:", 0) != 0) fail("a message without the file and line");
        return 0;
    }
    if (clip.values.size() != clip.frames * clip.channels) fail("values != frames x channels");
    std::size_t channels = 0;
    for (std::size_t j = 0; j < clip.joints.size(); ++j) {
        const motion::BvhJoint& joint = clip.joints[j];
        if (joint.parent >= static_cast<int>(j)) fail("a parent after its child");
        if (joint.firstChannel != channels) fail("channels out of order");
        channels += joint.channels.size();
        for (std::size_t k = 0; k < clip.frames && k < 4; ++k) {
            const motion::Quat q = clip.rotation(j, k);
            const double norm = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
            if (!(std::abs(norm - 1) < 1e-9)) fail("a rotation that is not a unit quaternion");
        }
    }
    if (channels != clip.channels) fail("channel count");
    const std::string written = motion::writeBvh(clip);
    motion::BvhClip back;
    try {
        back = motion::readBvh(written, "w.bvh");
    } catch (const motion::BvhError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fail("the writer's text is refused");
    }
    if (back.values != clip.values || back.joints.size() != clip.joints.size() || back.frameTime != clip.frameTime)
        fail("the written clip reads back otherwise");
    for (std::size_t j = 0; j < clip.joints.size(); ++j)
        if (back.joints[j].name != clip.joints[j].name || back.joints[j].parent != clip.joints[j].parent)
            fail("a joint reads back otherwise");
    return 0;
}
