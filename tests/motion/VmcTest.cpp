// VMC messages decoded as liblo builds them: bundles into frames, the sender's frame
// into the figure's, and what is dropped and counted.
#include "host/motion/Vmc.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// A message made by liblo, its arguments as liblo reads them.
class Message : public motion::OscArguments {
public:
    explicit Message(const char* path) : path_(path), message_(lo_message_new(), lo_message_free) {}
    Message& s(const char* text) { lo_message_add_string(message_.get(), text); return *this; }
    Message& f(float value) { lo_message_add_float(message_.get(), value); return *this; }
    Message& i(int value) { lo_message_add_int32(message_.get(), value); return *this; }
    void to(motion::VmcDecoder& decoder) const { decoder.message(path_, lo_message_get_types(message_.get()), *this); }

    // liblo's arguments lie 4-byte aligned, below what its union asks: copied out.
    std::int32_t int32(int i) const override { return copied<std::int32_t>(i); }
    float float32(int i) const override { return copied<float>(i); }
    const char* string(int i) const override { return reinterpret_cast<const char*>(lo_message_get_argv(message_.get())[i]); }

private:
    template <typename T>
    T copied(int i) const {
        T value;
        std::memcpy(&value, lo_message_get_argv(message_.get())[i], sizeof value);
        return value;
    }
    const char* path_;
    std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> message_;
};

Message bone(const char* name, float px, float py, float pz, float qx, float qy, float qz, float qw) {
    Message m("/VMC/Ext/Bone/Pos");
    m.s(name).f(px).f(py).f(pz).f(qx).f(qy).f(qz).f(qw);
    return m;
}

TEST(Vmc, ABundleWithOkIsAFrameInTheFiguresFrame) {
    motion::VmcDecoder decoder;
    decoder.bundleStart();
    Message("/VMC/Ext/OK").i(1).to(decoder);
    Message("/VMC/Ext/T").f(12.5f).to(decoder);
    Message("/VMC/Ext/Root/Pos").s("root").f(1).f(0).f(2).f(0).f(0).f(0).f(1).to(decoder);
    // The sender's left upper arm turned 30 degrees about its z (left-handed): in ours it
    // is -30 degrees about z.
    const float h = static_cast<float>(std::sin(M_PI / 12)), c = static_cast<float>(std::cos(M_PI / 12));
    bone("LeftUpperArm", 0.1f, 0.2f, 0.3f, 0, 0, h, c).to(decoder);
    std::vector<motion::VmcBone> frame;
    ASSERT_TRUE(decoder.bundleEnd(&frame));
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].name, "root");
    EXPECT_EQ(frame[0].position[0], -1);
    EXPECT_EQ(frame[1].name, "LeftUpperArm");
    EXPECT_FLOAT_EQ(frame[1].position[0], -0.1f);
    EXPECT_FLOAT_EQ(frame[1].position[2], 0.3f);
    const float z[3] = {0, 0, 1};
    EXPECT_NEAR(motion::twist(frame[1].rotation, z), -M_PI / 6, 1e-6);
    // Mirroring x keeps a turn about x as it is.
    decoder.bundleStart();
    Message("/VMC/Ext/OK").i(1).to(decoder);
    bone("LeftLowerArm", 0, 0, 0, h, 0, 0, c).to(decoder);
    ASSERT_TRUE(decoder.bundleEnd(&frame));
    const float x[3] = {1, 0, 0};
    EXPECT_NEAR(motion::twist(frame[0].rotation, x), M_PI / 6, 1e-6);
    EXPECT_EQ(decoder.senderTime(), 12.5);
    EXPECT_EQ(decoder.counts().frames, 2u);
    EXPECT_EQ(decoder.counts().bones, 3u);
}

TEST(Vmc, WhatIsDroppedIsCounted) {
    motion::VmcDecoder decoder;
    std::vector<motion::VmcBone> frame;
    // No /VMC/Ext/OK, or one saying no model is loaded: dropped whole.
    decoder.bundleStart();
    bone("Head", 0, 0, 0, 0, 0, 0, 1).to(decoder);
    EXPECT_FALSE(decoder.bundleEnd(&frame));
    decoder.bundleStart();
    Message("/VMC/Ext/OK").i(0).to(decoder);
    bone("Head", 0, 0, 0, 0, 0, 0, 1).to(decoder);
    EXPECT_FALSE(decoder.bundleEnd(&frame));
    EXPECT_EQ(decoder.counts().withoutOk, 2u);
    // Malformed bones: too few floats, an int among them, no name, NaN, a zero quaternion.
    decoder.bundleStart();
    Message("/VMC/Ext/OK").i(1).to(decoder);
    Message("/VMC/Ext/Bone/Pos").s("Head").f(0).f(0).f(0).f(0).f(0).f(1).to(decoder);
    Message("/VMC/Ext/Bone/Pos").s("Head").f(0).f(0).f(0).f(0).f(0).f(0).i(1).to(decoder);
    Message("/VMC/Ext/Bone/Pos").f(0).f(0).f(0).f(0).f(0).f(0).f(0).f(1).to(decoder);
    bone("", 0, 0, 0, 0, 0, 0, 1).to(decoder);
    bone("Head", NAN, 0, 0, 0, 0, 0, 1).to(decoder);
    bone("Head", 0, 0, 0, 0, 0, 0, 0).to(decoder);
    Message("/VMC/Ext/OK").f(1).to(decoder);
    bone("Neck", 0, 0, 0, 0, 0, 0, 1).to(decoder);
    ASSERT_TRUE(decoder.bundleEnd(&frame));
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].name, "Neck");
    EXPECT_EQ(decoder.counts().malformed, 7u);
    // A bone outside a bundle, and other addresses.
    bone("Neck", 0, 0, 0, 0, 0, 0, 1).to(decoder);
    Message("/VMC/Ext/Blend/Val").s("A").f(1).to(decoder);
    EXPECT_EQ(decoder.counts().outsideBundles, 1u);
    EXPECT_EQ(decoder.counts().other, 1u);
    EXPECT_EQ(decoder.counts().bundles, 3u);
    EXPECT_EQ(decoder.counts().frames, 1u);
}

}  // namespace
