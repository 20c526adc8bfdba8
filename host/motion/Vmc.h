// The VMC protocol's bone messages, as a performer application sends them to port 39539:
//   /VMC/Ext/Bone/Pos  s name, f px py pz, f qx qy qz qw   a bone's local position and rotation
//   /VMC/Ext/Root/Pos  s "root", f px py pz, f qx qy qz qw [, f scale xyz, f offset xyz]
//   /VMC/Ext/OK        i loaded [, i calibration state, mode, tracking]
//   /VMC/Ext/T         f the sender's time in seconds
// A frame is one bundle; it counts only when the bundle holds /VMC/Ext/OK with loaded 1
// (the sender has a model and its bones are meant). Values are in the sender's frame:
// left-handed, Y up, the avatar facing +Z with its right hand towards +X. Here they are
// turned into the figure's right-handed frame (Y up, facing +Z, left hand towards +X) by
// mirroring X: a position (-x, y, z), a rotation (qw, qx, -qy, -qz).
// Threads: any; a decoder is used by one thread at a time.
#pragma once

#include "host/motion/Twist.h"

#include <cstdint>
#include <string>
#include <vector>

namespace motion {

constexpr int vmcDefaultPort = 39539;

struct VmcBone {
    std::string name;
    double position[3] = {0, 0, 0};
    Quat rotation;  // unit, in the figure's frame
};

struct VmcCounts {
    std::uint64_t bundles = 0;          // bundles seen
    std::uint64_t frames = 0;           // bundles taken as frames
    std::uint64_t withoutOk = 0;        // bundles dropped: no /VMC/Ext/OK (or loaded 0)
    std::uint64_t bones = 0;            // bone and root messages taken
    std::uint64_t malformed = 0;        // VMC messages dropped: wrong types, NaN, no name
    std::uint64_t outsideBundles = 0;   // bone messages not in a bundle, dropped
    std::uint64_t other = 0;            // messages of other addresses, passed over
};

// The arguments of one OSC message, by index; only asked for the type its tag gives.
class OscArguments {
public:
    virtual std::int32_t int32(int i) const = 0;
    virtual float float32(int i) const = 0;
    virtual const char* string(int i) const = 0;

protected:
    ~OscArguments() = default;
};

// Collects the messages of one bundle into a frame.
class VmcDecoder {
public:
    void bundleStart();
    // One message: its address, type tags (one letter an argument) and arguments.
    void message(const char* path, const char* types, const OscArguments& arguments);
    // The end of the bundle: true with its bones (the root under the name "root") when it
    // is a frame; false when it is dropped.
    bool bundleEnd(std::vector<VmcBone>* frame);
    // The bundle open now can't be read whole: it is dropped at its end (counted malformed).
    void dropBundle();
    const VmcCounts& counts() const { return counts_; }
    double senderTime() const { return time_; }

private:
    VmcCounts counts_;
    int depth_ = 0;  // bundles nest
    bool ok_ = false;
    bool broken_ = false;
    double time_ = 0;
    std::vector<VmcBone> bones_;
};

// The sender's frame to the figure's.
VmcBone fromSender(const std::string& name, const float position[3], const float rotation[4]);

}  // namespace motion
