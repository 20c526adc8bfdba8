// `marionette-host live --open --windows`: a headless live run whose viewers each show
// live in a window of their world process's own (Xvfb), as values arrive over OSC.
#include "host/embed/marionette_embed.h"
#include "tests/live/LiveChild.h"
#include "tests/worldwindow/Screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The robot as a module of this process's own shows it.
class Scene {
public:
    Scene(int width, int height) : width_(width), height_(height) {
        EXPECT_EQ(marionette_context_open(MARIONETTE_EMBED_VERSION, MARIONETTE_LIBDIR "/libmarionette.so", &context_),
                  MARIONETTE_OK) << marionette_error();
        EXPECT_EQ(marionette_new(context_, &module_), MARIONETTE_OK);
        EXPECT_EQ(marionette_open(module_), MARIONETTE_OK);
        EXPECT_EQ(marionette_pick(module_, live::robotWorld().c_str()), MARIONETTE_OK) << marionette_error();
    }
    ~Scene() { marionette_context_close(context_); }
    void send(int input, int value) { EXPECT_EQ(marionette_send(module_, input, value), MARIONETTE_OK); }
    screen::Picture picture() {
        screen::Picture made{width_, height_, std::vector<std::uint8_t>(static_cast<std::size_t>(width_) * height_ * 4)};
        EXPECT_EQ(marionette_picture(module_, width_, height_, made.rgba.data(), made.rgba.size()), MARIONETTE_OK)
            << marionette_error();
        return made;
    }

private:
    int width_, height_;
    MarionetteContext* context_ = nullptr;
    Marionette* module_ = nullptr;
};

TEST(LiveRunWindows, EachViewerShowsInAWindowOfItsOwnAndFollowsTheValuesThatArrive) {
    screen::Server server;
    if (!server.started()) GTEST_SKIP() << "no Xvfb to show windows on";
    const std::string folder = (server.dir() / "live").string();
    std::filesystem::create_directories(folder);
    const std::string network = live::makeRobotNetwork(folder);
    live::Child child({"live", network, "--osc-port", "0", "--open", "--windows"}, folder);
    const int port = child.waitUntilListening();
    ASSERT_GT(port, 0) << child.err();
    const xcb_window_t window = server.waitForWindow("3D Viewer");
    ASSERT_NE(window, 0u) << child.err();

    // The figure as it stands, then moved by a value over OSC: each time what the same
    // module shows through the embedding API, drawn at the window's size.
    const screen::Picture first = server.grab(window);
    ASSERT_GT(first.width, 0);
    Scene same(first.width, first.height);
    server.waitForPicture(window, [&](int, int) { return same.picture(); });
    EXPECT_EQ(screen::differing(server.grab(window), same.picture()), 0);
    EXPECT_EQ(live::oscsend(port, "/m/4 i 45291"), 0);
    same.send(4, 45291);
    const screen::Picture moved = server.waitForPicture(window, [&](int, int) { return same.picture(); });
    EXPECT_EQ(screen::differing(moved, same.picture()), 0) << "the value did not show";
    EXPECT_GT(screen::differing(moved, first), 100);
    if (const char* keep = std::getenv("MARIONETTE_KEEP_PICTURES"))
        marionette_png_write((std::string(keep) + "/live-window.png").c_str(), moved.rgba.data(), moved.width,
                             moved.height);

    // The run ends as it did: its world processes and their windows go with it.
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_TRUE(screen::Server::waitUntil([&] { return !server.exists(window); }));
    EXPECT_EQ(child.err().find("--windows: no display"), std::string::npos);
}

TEST(LiveRunWindows, WithoutADisplayTheRunSaysSoAndGoesOnHeadless) {
    const std::string folder = (std::filesystem::temp_directory_path() / "live-windows-XXXXXX").string();
    std::string made = folder;
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const std::string network = live::makeRobotNetwork(made);
    unsetenv("DISPLAY");
    live::Child child({"live", network, "--osc-port", "0", "--open", "--windows", "--duration", "0.5"}, made);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_NE(child.err().find("marionette-host: live: --windows: no display (DISPLAY is not set); 'm' is shown in no window"),
              std::string::npos) << child.err();
    std::filesystem::remove_all(made);
}

}  // namespace
