// The live window of a module, as a program that embeds modules shows it: the world
// process's own window on a real X server (Xvfb), found, looked at and handled from
// outside as a user's window manager does.
#include "host/embed/marionette_embed.h"
#include "tests/worldwindow/Screen.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const std::string robot = MARIONETTE_SOURCE_DIR "/examples/robot/robot.wrl";
const std::string library = MARIONETTE_LIBDIR "/libmarionette.so";
const std::string title = "3D Viewer";

MarionetteContext* context() {
    static MarionetteContext* open = [] {
        MarionetteContext* made = nullptr;
        EXPECT_EQ(marionette_context_open(MARIONETTE_EMBED_VERSION, library.c_str(), &made), MARIONETTE_OK)
            << marionette_error();
        return made;
    }();
    return open;
}

struct Deleter {
    void operator()(Marionette* module) const { marionette_delete(module); }
};
using Module = std::unique_ptr<Marionette, Deleter>;

Module openModule() {
    Marionette* module = nullptr;
    EXPECT_EQ(marionette_new(context(), &module), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(marionette_open(module), MARIONETTE_OK) << marionette_error();
    return Module(module);
}

void pick(Marionette* module, const std::string& world = robot) {
    ASSERT_EQ(marionette_pick(module, world.c_str()), MARIONETTE_OK) << marionette_error();
}

// What the module's pictures show at this size now.
screen::Picture picture(Marionette* module, int width, int height) {
    screen::Picture made{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    EXPECT_EQ(marionette_picture(module, width, height, made.rgba.data(), made.rgba.size()), MARIONETTE_OK)
        << marionette_error();
    return made;
}

// The scene time, forward from wherever the tests before left it.
void advance(double seconds) {
    ASSERT_EQ(marionette_set_time(context(), marionette_time(context()) + seconds), MARIONETTE_OK)
        << marionette_error();
}

// Pictures grabbed from the screen are kept where MARIONETTE_KEEP_PICTURES says, to look at.
void keep(const screen::Picture& shown, const std::string& name) {
    if (const char* dir = std::getenv("MARIONETTE_KEEP_PICTURES"); dir && shown.width > 0)
        marionette_png_write((std::string(dir) + "/" + name).c_str(), shown.rgba.data(), shown.width, shown.height);
}

Module pickedModule() {
    Module module = openModule();
    pick(module.get());
    return module;
}

class LiveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<screen::Server>();
        if (!server_->started()) GTEST_SKIP() << "no Xvfb to show windows on";
        ASSERT_NE(context(), nullptr);
    }
    void TearDown() override {
        server_.reset();
        unsetenv("DISPLAY");
    }
    // Shows the module's window and waits for it.
    xcb_window_t show(Marionette* module) {
        int shown = 0;
        EXPECT_EQ(marionette_show_window(module, &shown), MARIONETTE_OK) << marionette_error();
        EXPECT_EQ(shown, 1);
        return server_->waitForWindow(title);
    }
    screen::Picture showsPictureOf(xcb_window_t window, Marionette* module) {
        return server_->waitForPicture(window, [&](int w, int h) { return picture(module, w, h); });
    }
    // Shows it and waits until it shows the scene; 0 when no window came.
    xcb_window_t showing(Marionette* module) {
        const xcb_window_t window = show(module);
        if (window) showsPictureOf(window, module);
        return window;
    }
    std::unique_ptr<screen::Server> server_;
};

TEST_F(LiveWindow, ShowsTheSceneAsItsPicturesDoAndFollowsValuesTimeAndSize) {
    Module module = openModule();
    pick(module.get());
    const xcb_window_t window = show(module.get());
    ASSERT_NE(window, 0u) << "no window titled \"3D Viewer\" came up";
    EXPECT_EQ(server_->windowClass(window), std::string("marionette-world\0Marionette\0", 28));

    // At first the viewer's size in its window, showing what a snapshot of that size does.
    int width = 0, height = 0;
    ASSERT_EQ(marionette_viewer_size(module.get(), &width, &height), MARIONETTE_OK);
    screen::Picture shown = showsPictureOf(window, module.get());
    keep(shown, "window-first.png");
    EXPECT_EQ(shown.width, width);
    EXPECT_EQ(shown.height, height);
    ASSERT_EQ(screen::differing(shown, picture(module.get(), width, height)), 0);
    const screen::Picture first = shown;

    // A value moves the figure in the window.
    ASSERT_EQ(marionette_send_label(module.get(), "robot_left_shoulder", 45291), MARIONETTE_OK) << marionette_error();
    shown = showsPictureOf(window, module.get());
    keep(shown, "window-arm.png");
    EXPECT_EQ(screen::differing(shown, picture(module.get(), width, height)), 0);
    EXPECT_GT(screen::differing(shown, first), 100) << "the raised arm did not show";

    // The window resized: the picture follows its size.
    server_->resize(window, 480, 200);
    shown = showsPictureOf(window, module.get());
    keep(shown, "window-wide.png");
    EXPECT_EQ(shown.width, 480);
    EXPECT_EQ(shown.height, 200);
    EXPECT_EQ(screen::differing(shown, picture(module.get(), 480, 200)), 0);

    // The scene's time runs a behaviour: the walk shows as time goes on.
    const screen::Picture still = shown;
    ASSERT_EQ(marionette_send_label(module.get(), "behavior_2", 1), MARIONETTE_OK) << marionette_error();
    advance(0.4);
    shown = showsPictureOf(window, module.get());
    keep(shown, "window-walk.png");
    EXPECT_GT(screen::differing(shown, still), 100) << "the walk did not show";
}

TEST_F(LiveWindow, ClosedByTheUserOnlyTheWindowGoesAndShowingBringsItBack) {
    Module module = pickedModule();
    const xcb_window_t window = showing(module.get());
    ASSERT_NE(window, 0u);
    server_->askToClose(window);
    EXPECT_TRUE(screen::Server::waitUntil([&] { return !server_->exists(window); })) << "the window stayed";

    // The module goes on: values, time, pictures.
    ASSERT_EQ(marionette_send_label(module.get(), "robot_left_elbow", 50000), MARIONETTE_OK) << marionette_error();
    advance(0.1);
    const screen::Picture now = picture(module.get(), 160, 120);
    EXPECT_EQ(now.rgba.size(), 160u * 120 * 4);

    // Shown again, with the scene as it is now; shown once more, it is the same window.
    const xcb_window_t again = show(module.get());
    ASSERT_NE(again, 0u);
    showsPictureOf(again, module.get());
    EXPECT_EQ(show(module.get()), again);
    EXPECT_EQ(server_->windows(title).size(), 1u);
    // ... and it goes on following the scene.
    const screen::Picture before = server_->grab(again);
    ASSERT_EQ(marionette_send_label(module.get(), "robot_left_elbow", 0), MARIONETTE_OK) << marionette_error();
    const screen::Picture after = showsPictureOf(again, module.get());
    EXPECT_GT(screen::differing(after, before), 50);
    EXPECT_EQ(screen::differing(after, picture(module.get(), after.width, after.height)), 0);
}

TEST_F(LiveWindow, FollowsTheWorldPickedAndGoesWithItsModule) {
    Module module = openModule();
    // Asked for before a world: it comes up with the first one.
    int shown = 0;
    ASSERT_EQ(marionette_show_window(module.get(), &shown), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(server_->windows(title).empty());
    pick(module.get());
    const xcb_window_t first = server_->waitForWindow(title);
    ASSERT_NE(first, 0u);
    showsPictureOf(first, module.get());

    // A world picked again is read in a new world process, which shows the window anew;
    // the one before goes with its process.
    ASSERT_EQ(marionette_send_label(module.get(), "robot_left_shoulder", 45291), MARIONETTE_OK);
    pick(module.get());
    EXPECT_TRUE(screen::Server::waitUntil([&] { return !server_->exists(first); }));
    const xcb_window_t second = server_->waitForWindow(title);
    ASSERT_NE(second, 0u);
    showsPictureOf(second, module.get());

    // A world refused leaves the window of the world before as it was.
    ASSERT_NE(marionette_pick(module.get(), "/nonexistent/world.wrl"), MARIONETTE_OK);
    EXPECT_TRUE(server_->exists(second));

    module.reset();
    EXPECT_TRUE(screen::Server::waitUntil([&] { return !server_->exists(second); })) << "the window outlived its module";
}

TEST_F(LiveWindow, KeepsTheSizeTheUserGaveItAcrossPicksAndShows) {
    Module module = pickedModule();
    const xcb_window_t first = showing(module.get());
    ASSERT_NE(first, 0u);
    server_->resize(first, 300, 180);
    const screen::Picture resized = showsPictureOf(first, module.get());
    ASSERT_EQ(resized.width, 300);
    ASSERT_EQ(resized.height, 180);

    // The world picked again comes up in its new process at that size, not the viewer's.
    pick(module.get());
    EXPECT_TRUE(screen::Server::waitUntil([&] { return !server_->exists(first); }));
    const xcb_window_t second = server_->waitForWindow(title);
    ASSERT_NE(second, 0u);
    screen::Picture shown = showsPictureOf(second, module.get());
    EXPECT_EQ(shown.width, 300);
    EXPECT_EQ(shown.height, 180);

    // Closed and shown again: the size it had when it went.
    server_->resize(second, 240, 260);
    ASSERT_EQ(showsPictureOf(second, module.get()).width, 240);
    server_->askToClose(second);
    ASSERT_TRUE(screen::Server::waitUntil([&] { return !server_->exists(second); }));
    const xcb_window_t third = show(module.get());
    ASSERT_NE(third, 0u);
    shown = showsPictureOf(third, module.get());
    EXPECT_EQ(shown.width, 240);
    EXPECT_EQ(shown.height, 260);
}

TEST_F(LiveWindow, DragsTheWheelAndHomeMoveTheCameraAsTheViewersMovesDo) {
    Module module = pickedModule();
    const xcb_window_t window = showing(module.get());
    ASSERT_NE(window, 0u);
    const screen::Picture home = server_->grab(window);
    // Each move shows in the window and in the module's pictures alike: the camera is the
    // world process's, whichever side moved it.
    struct Move {
        const char* what;
        std::function<void()> make;
    } moves[] = {
        {"orbit", [&] { server_->drag(window, 1, 100, 100, 180, 130); }},
        {"pan, middle button", [&] { server_->drag(window, 2, 100, 100, 130, 100); }},
        {"pan, shift and left", [&] { server_->drag(window, 1, 100, 100, 100, 60, true); }},
        {"zoom in", [&] { server_->wheel(window, true); }},
        {"zoom out", [&] { server_->wheel(window, false); }},
    };
    screen::Picture before = home;
    for (const Move& move : moves) {
        move.make();
        ASSERT_TRUE(screen::Server::waitUntil([&] {
            return screen::differing(server_->grab(window), before) > 100;
        })) << move.what << " did not show";
        const screen::Picture after = showsPictureOf(window, module.get());
        std::string name = std::string("window-") + move.what + ".png";
        std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == ','; }, '-');
        keep(after, name);
        EXPECT_EQ(screen::differing(after, picture(module.get(), after.width, after.height)), 0) << move.what;
        before = after;
    }
    // Home, on the keyboard, takes the camera back to where the world put it.
    ASSERT_TRUE(server_->pressKey(window, 0xff50)) << "no key gives Home";
    EXPECT_TRUE(screen::Server::waitUntil([&] { return screen::differing(server_->grab(window), home) == 0; }))
        << "Home did not take the camera home";
}

TEST_F(LiveWindow, WithoutADisplayNothingShowsAndNothingFails) {
    unsetenv("DISPLAY");
    Module module = openModule();
    pick(module.get());
    int shown = 1;
    EXPECT_EQ(marionette_show_window(module.get(), &shown), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(shown, 0);
    EXPECT_STREQ(marionette_error(), "");
    picture(module.get(), 64, 48);  // every message so far is taken in by now
    EXPECT_TRUE(server_->windows(title).empty());
}

TEST_F(LiveWindow, ADisplayThatCantBeHadIsSaidAndTheModuleGoesOn) {
    Module module = openModule();
    pick(module.get());
    const std::string good = server_->name();
    struct Case {
        std::string display, authority, said;
    };
    const std::vector<Case> cases = {
        {":9999", "", "on display ':9999': can't reach the display ':9999': /tmp/.X11-unix/X9999: "},
        {"no display here", "", "'no display here' is not the name of a display"},
        {good, server_->wrongAuthority(), "the display refused the host's connection"},
    };
    const std::string authority = std::getenv("XAUTHORITY");
    for (const Case& c : cases) {
        setenv("DISPLAY", c.display.c_str(), 1);
        if (!c.authority.empty()) setenv("XAUTHORITY", c.authority.c_str(), 1);
        EXPECT_EQ(marionette_show_window(module.get(), nullptr), MARIONETTE_ERROR_DISPLAY) << c.display;
        EXPECT_NE(std::string(marionette_error()).find(c.said), std::string::npos) << marionette_error();
        setenv("XAUTHORITY", authority.c_str(), 1);
    }
    setenv("DISPLAY", good.c_str(), 1);
    EXPECT_EQ(picture(module.get(), 64, 48).rgba.size(), 64u * 48 * 4);
    const xcb_window_t window = showing(module.get());
    ASSERT_NE(window, 0u);
}

TEST_F(LiveWindow, TheDisplayGoneTheSceneGoesOn) {
    Module module = pickedModule();
    const xcb_window_t window = showing(module.get());
    ASSERT_NE(window, 0u);
    server_->stop();
    for (int i = 0; i < 5; ++i) {  // frames asked for of a window whose display is gone
        ASSERT_EQ(marionette_send_label(module.get(), "robot_left_elbow", 10000 * i), MARIONETTE_OK)
            << marionette_error();
        advance(0.05);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(picture(module.get(), 64, 48).rgba.size(), 64u * 48 * 4);
    EXPECT_STREQ(marionette_error(), "");
}

// A display without the SECURITY extension can't make a cookie for an untrusted client:
// the window is refused, unless the user allows its process the whole display.
TEST(LiveWindowTrust, ADisplayThatCantMakeAnUntrustedClientIsSaidUnlessAllowed) {
    screen::Server server({"-extension", "SECURITY"});
    if (!server.started()) GTEST_SKIP() << "no Xvfb to show windows on";
    Module module = openModule();
    pick(module.get());
    EXPECT_EQ(marionette_show_window(module.get(), nullptr), MARIONETTE_ERROR_DISPLAY);
    EXPECT_NE(std::string(marionette_error()).find("the display has no SECURITY extension"), std::string::npos)
        << marionette_error();
    setenv("MARIONETTE_WINDOW_TRUSTED", "1", 1);
    int shown = 0;
    EXPECT_EQ(marionette_show_window(module.get(), &shown), MARIONETTE_OK) << marionette_error();
    unsetenv("MARIONETTE_WINDOW_TRUSTED");
    const xcb_window_t window = server.waitForWindow(title);
    ASSERT_NE(window, 0u);
    server.waitForPicture(window, [&](int w, int h) { return picture(module.get(), w, h); });
    unsetenv("DISPLAY");
}

}  // namespace
