// The window of a library that lacks image 131: one message, then a working window.
#include "support/Support.h"

#include <gtest/gtest.h>

namespace {

TEST(NoImageTest, TheMessageComesOncePerWindowBeforeItIsShown) {
    support::session();
    afxdriver::clearMessageBoxes();
    support::run("new m");
    support::run("open m");
    const auto& boxes = afxdriver::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't load bitmap!");
    EXPECT_EQ(boxes[0].caption, "libmarionette-noimage");
    EXPECT_EQ(boxes[0].type, MB_OK);
    HWND window = support::session().windowOf("m");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_TRUE(afxdriver::windowVisible(window));
    EXPECT_EQ(afxdriver::buttonImage(afxdriver::childrenOf(window).at(1)), nullptr);

    // The button without an image still opens the file dialog.
    support::run("pick m binding/three.wrl");
    EXPECT_EQ(support::label(support::session().module("m"), 0), "three j0");
    support::run("open m");
    support::run("new n");
    support::run("open n");
    EXPECT_EQ(afxdriver::messageBoxes().size(), 2u) << "one for each window";
    support::clearNetwork();
}

}  // namespace
