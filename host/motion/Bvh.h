// BVH motion files: a joint hierarchy (names, offsets, channels), then frames of channel
// values at a fixed frame time. Read from memory or a file into a clip, with bounds on
// everything a file can make large; written from a clip, numbers in their shortest exact
// form. Angles in degrees; each joint's rotation is its rotation channels in the order
// listed, the first outermost (R = R1 R2 R3).
// Threads: any; a clip is a plain value.
#pragma once

#include "host/motion/Twist.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace motion {

// A file that is not a BVH file this reader takes: "FILE:LINE: what is wrong".
class BvhError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Channel : std::uint8_t { Xposition, Yposition, Zposition, Xrotation, Yrotation, Zrotation };
const char* channelName(Channel channel);

struct BvhJoint {
    std::string name;
    int parent = -1;  // index of the parent joint, -1 for a root
    double offset[3] = {0, 0, 0};
    std::vector<Channel> channels;
    std::size_t firstChannel = 0;  // where its values start in a frame
    bool endSite = false;          // an End Site follows: its offset in endOffset
    double endOffset[3] = {0, 0, 0};
};

struct BvhClip {
    std::vector<BvhJoint> joints;  // each after its parent
    std::size_t channels = 0;      // values a frame
    std::size_t frames = 0;
    double frameTime = 0;          // seconds
    std::vector<double> values;    // frames x channels

    const double* frame(std::size_t k) const { return values.data() + k * channels; }
    // The joint's rotation at frame k from its rotation channels (identity without).
    Quat rotation(std::size_t joint, std::size_t k) const;
    int find(std::string_view name) const;  // -1 when no joint has the name
};

// Bounds of what is read (a file past one is refused, nothing allocated for it).
struct BvhLimits {
    static constexpr std::size_t joints = 1024;
    static constexpr std::size_t depth = 128;
    static constexpr std::size_t nameBytes = 128;
    static constexpr std::size_t frames = 500000;            // 69 minutes at 120 frames a second
    static constexpr std::size_t numbers = std::size_t{1} << 24;  // frames x channels
    static constexpr std::size_t fileBytes = std::size_t{1} << 30;
    static constexpr double frameTimeLongest = 60;           // seconds
};

// Reads a clip from text; file names it in messages. Throws BvhError.
BvhClip readBvh(std::string_view text, const std::string& file);
// Reads the file at path (a regular file within BvhLimits::fileBytes). Throws BvhError.
BvhClip readBvhFile(const std::string& path);

// The clip as BVH text: the hierarchy, then "Frames:", "Frame Time:" and a line a frame.
std::string writeBvh(const BvhClip& clip);
// A number as the text writes it: the shortest that reads back as the same double.
std::string bvhNumber(double value);

}  // namespace motion
