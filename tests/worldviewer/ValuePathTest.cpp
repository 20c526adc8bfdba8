// The value path allocates nothing: this program counts every allocation of the process
// (Coin's included) while values are sent.
#include "Client.h"

#include "support/Allocations.h"

using namespace wvtest;

namespace {

TEST(ValuePath, SendingValuesAllocatesNothing) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    // A Transform's field, a PROTO's exposed field, a PROTO's eventIn, a TimeSensor.
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    auto hip = viewer.typedEventIn<SFRotationEventIn>("hip", "set_rotation", IID_SFRotationEventIn);
    auto hinge = viewer.typedEventIn<SFRotationEventIn>("hinge", "set_rotation",
                                                        IID_SFRotationEventIn);
    auto behaviour = viewer.typedEventIn<SFBoolEventIn>("hb_behavior_0", "set_enabled",
                                                        IID_SFBoolEventIn);
    ASSERT_TRUE(arm && hip && hinge && behaviour);
    auto send = [&](int i) {
        const float angle = static_cast<float>(i) * 0.01f;
        arm->setValue(0, 0, 1, angle);
        hip->setValue(1, 0, 0, angle);
        hinge->setValue(0, 1, 0, angle);
        behaviour->setValue(i & 1);
    };
    send(1);  // first values may settle what Coin keeps for notification
    send(2);

    {
        allocations::Counting counting;
        for (int i = 0; i < 100; ++i) send(i);
        EXPECT_EQ(counting.count(), 0);
    }
    expectRotation(viewer.field("arm", "rotation"), 0, 0, 1, 0.99f);
}

}  // namespace
