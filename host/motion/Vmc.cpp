/*
 * Turns the messages of a motion stream into whole frames of bones. Between the start and the end
 * of the outermost bundle, bone and root messages are checked, converted to the figure's frame and
 * collected. The end hands them over if the bundle was readable and said that its sender is
 * loaded; otherwise they are discarded. Each kind of drop has its own count.
 */
#include "host/motion/Vmc.h"

#include <cmath>
#include <cstring>

namespace motion {

VmcBone fromSender(const std::string& name, const float position[3], const float rotation[4]) {
    VmcBone bone;
    bone.name = name;
    bone.position[0] = -static_cast<double>(position[0]);
    bone.position[1] = position[1];
    bone.position[2] = position[2];
    // The stream gives x, y, z, w while Quat begins with w, hence index 3 first. Scaling to unit
    // length here lets senders be slightly off.
    bone.rotation = normalised({rotation[3], rotation[0], -static_cast<double>(rotation[1]), -static_cast<double>(rotation[2])});
    return bone;
}

void VmcDecoder::bundleStart() {
    // Only the outermost bundle resets the state; nested ones add to the same frame.
    if (depth_++ > 0) return;
    ++counts_.bundles;
    ok_ = false;
    broken_ = false;
    bones_.clear();
}

void VmcDecoder::dropBundle() {
    ++counts_.malformed;
    broken_ = true;
}

void VmcDecoder::message(const char* path, const char* types, const OscArguments& arguments) {
    const bool bone = std::strcmp(path, "/VMC/Ext/Bone/Pos") == 0;
    const bool root = std::strcmp(path, "/VMC/Ext/Root/Pos") == 0;
    if (bone || root) {
        // A name and seven floats; the root may carry six more (scale and offset).
        const bool shaped = types && std::strncmp(types, "sfffffff", 8) == 0 &&
                            (types[8] == '\0' || (root && std::strcmp(types + 8, "ffffff") == 0));
        // The order matters: the string may be read only once the tags have shown that argument 0
        // is one.
        if (!shaped || *arguments.string(0) == '\0' || std::strlen(arguments.string(0)) > 128) {
            ++counts_.malformed;
            return;
        }
        float p[3], q[4];
        for (int i = 0; i < 3; ++i) p[i] = arguments.float32(1 + i);
        for (int i = 0; i < 4; ++i) q[i] = arguments.float32(4 + i);
        double length = 0;
        bool finite = true;
        for (float v : p) finite = finite && std::isfinite(v);
        for (float v : q) {
            finite = finite && std::isfinite(v);
            length += static_cast<double>(v) * v;
        }
        if (!finite || !(length > 1e-12)) {
            ++counts_.malformed;
            return;
        }
        // Tested after the content, so a bad bone message outside a bundle counts as malformed
        // instead.
        if (depth_ == 0) {
            ++counts_.outsideBundles;
            return;
        }
        ++counts_.bones;
        bones_.push_back(fromSender(root ? "root" : arguments.string(0), p, q));
        return;
    }
    if (std::strcmp(path, "/VMC/Ext/OK") == 0) {
        if (!types || types[0] != 'i') {
            ++counts_.malformed;
            return;
        }
        // Sticky: one OK with 1 anywhere in the bundle is enough, even if another says 0.
        ok_ = ok_ || arguments.int32(0) == 1;
        return;
    }
    if (std::strcmp(path, "/VMC/Ext/T") == 0) {
        if (!types || types[0] != 'f' || types[1] != '\0' || !std::isfinite(arguments.float32(0))) {
            ++counts_.malformed;
            return;
        }
        time_ = arguments.float32(0);
        return;
    }
    ++counts_.other;
}

bool VmcDecoder::bundleEnd(std::vector<VmcBone>* frame) {
    if (depth_ == 0) return false;
    if (--depth_ > 0) return false;
    if (broken_) {
        bones_.clear();
        return false;
    }
    if (!ok_) {
        ++counts_.withoutOk;
        bones_.clear();
        return false;
    }
    ++counts_.frames;
    // The caller gets the collected bones; whatever its vector held comes back here and is
    // cleared.
    frame->swap(bones_);
    bones_.clear();
    return true;
}

}  // namespace motion
