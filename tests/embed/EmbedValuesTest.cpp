// Values through the embedding API cost no allocation once an input has had its first:
// the process's allocator counts 10,000 of them on the example robot, by input number as a
// caller that found its input once sends them. A program of its own: one context a process.
#include "host/embed/marionette_embed.h"
#include "support/Allocations.h"

#include <gtest/gtest.h>

namespace {

TEST(EmbedValues, TenThousandValuesCostNoAllocation) {
    MarionetteContext* context = nullptr;
    ASSERT_EQ(marionette_context_open(MARIONETTE_EMBED_VERSION, MARIONETTE_LIBDIR "/libmarionette.so", &context),
              MARIONETTE_OK)
        << marionette_error();
    Marionette* module = nullptr;
    ASSERT_EQ(marionette_new(context, &module), MARIONETTE_OK) << marionette_error();
    ASSERT_EQ(marionette_open(module), MARIONETTE_OK) << marionette_error();
    ASSERT_EQ(marionette_pick(module, MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl"), MARIONETTE_OK)
        << marionette_error();
    int elbow = -1, behaviour = -1;
    ASSERT_EQ(marionette_input(module, "robot_left_elbow", &elbow), MARIONETTE_OK) << marionette_error();
    ASSERT_EQ(marionette_input(module, "behavior 1", &behaviour), MARIONETTE_OK) << marionette_error();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(marionette_send(module, elbow, i), MARIONETTE_OK) << marionette_error();
        ASSERT_EQ(marionette_send(module, behaviour, 0), MARIONETTE_OK) << marionette_error();
    }
    long failed = 0;
    {
        allocations::Counting counting;
        for (int i = 0; i < 10000; ++i) {
            failed += marionette_send(module, elbow, i & 0xFFFF) != MARIONETTE_OK;
            if (i % 100 == 0) failed += marionette_send(module, behaviour, 0) != MARIONETTE_OK;
        }
        EXPECT_EQ(counting.count(), 0);
    }
    EXPECT_EQ(failed, 0) << marionette_error();
    // A value on an input the module has not: said, not sent.
    EXPECT_EQ(marionette_send(module, 99, 1), MARIONETTE_ERROR_ARGUMENT);
    EXPECT_STREQ(marionette_error(), "no input 99 (the module has 22)");
    marionette_delete(module);
    marionette_context_close(context);
}

}  // namespace
