// [marionette]'s `open` in a real Pure Data with a display (Xvfb): the live window is the
// world process's, while Pd runs without its GUI; without a display nothing shows.
#include "host/embed/marionette_embed.h"
#include "tests/worldwindow/Screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
const std::string title = "3D Viewer";

// Reads the file afresh on each call. A file that can't be opened gives an empty string, so a poll
// may start before Pd has written anything.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class PdWindow : public ::testing::Test {
protected:
    // A skip here leaves out the test body, but TearDown still runs, so stop() and the reset must
    // cope with no Pd and a null server_.
    void SetUp() override {
        if (!screen::onPath("pd")) GTEST_SKIP() << "no pd (puredata-core) to run";
        server_ = std::make_unique<screen::Server>();
        if (!server_->started()) GTEST_SKIP() << "no Xvfb to show windows on";
        // Inside the server's temporary folder, so the patch, log and snapshot are removed along
        // with the server.
        dir_ = server_->dir() / "patch";
        fs::create_directories(dir_);
        for (const char* file : {"robot.wrl", "robot.xml"})
            fs::copy_file(fs::path(MARIONETTE_SOURCE_DIR) / "examples/robot" / file, dir_ / file);
    }
    // Pd ends first, since its display and its files belong to the server. DISPLAY, set in this
    // process by the server's constructor, would otherwise name a display that is gone.
    void TearDown() override {
        stop();
        server_.reset();
        unsetenv("DISPLAY");
    }
    // Plays the patch in Pd, in real time and without its GUI, until stop().
    void play(const std::vector<std::string>& lines) {
        std::ofstream patch(dir_ / "window.pd");
        patch << "#N canvas 0 0 800 600 12;\n";
        for (const std::string& line : lines) patch << line << "\n";
        // Closed before the spawn, so that Pd finds the whole patch on disk.
        patch.close();
        const std::string log = (dir_ / "pd.log").string(), path = (dir_ / "window.pd").string();
        const char* argv[] = {"pd", "-nogui", "-nosound", "-nomidi", "-path", MARIONETTE_LIBDIR, "-open",
                              path.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open: descriptor 2 then shares the log with descriptor 1. The other way
        // round, errors would go to the test's own output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A copy of the environment as it is now, so a DISPLAY unset before play() is unset for Pd
        // too, and additions stay out of this process.
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
#ifdef MARIONETTE_PD_PRELOAD
        // Pd's own memory at its end is not ours to count.
        variables.insert(variables.end(), {"LD_PRELOAD=" MARIONETTE_PD_PRELOAD, "ASAN_OPTIONS=detect_leaks=0"});
#endif
        // Pointers are taken once the list is complete, because growing it could move the strings
        // they point into.
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&pd_, "pd", &actions, nullptr, const_cast<char* const*>(argv), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Does nothing when no Pd is running, so it may be called twice. The guard matters: kill()
    // with -1 would signal every process the user may signal.
    void stop() {
        if (pd_ <= 0) return;
        kill(pd_, SIGTERM);
        waitpid(pd_, nullptr, 0);
        pd_ = -1;
    }
    std::string console() { return contents(dir_ / "pd.log"); }

    std::unique_ptr<screen::Server> server_;
    fs::path dir_;
    pid_t pd_ = -1;
};

// Objects count from 0 in order of appearance: "1 0 2 0" joins outlet 0 of the message box to
// inlet 0 of marionette. The escaped commas split the box into three messages sent in order: pose,
// open, snapshot.
const std::vector<std::string> openPatch = {
    "#X obj 10 10 loadbang;",
    "#X msg 10 40 joint robot_left_shoulder 45291 \\, open \\, snapshot pose.png;",
    "#X obj 10 200 marionette robot.wrl;",
    "#X obj 10 230 print out;",
    "#X connect 0 0 1 0;", "#X connect 1 0 2 0;", "#X connect 2 0 3 0;"};

// The same scene made through the embedding API in this process.
screen::Picture sameScene(const std::string& world, int width, int height) {
    MarionetteContext* context = nullptr;
    EXPECT_EQ(marionette_context_open(MARIONETTE_EMBED_VERSION, MARIONETTE_LIBDIR "/libmarionette.so", &context),
              MARIONETTE_OK) << marionette_error();
    Marionette* module = nullptr;
    screen::Picture made{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    EXPECT_EQ(marionette_new(context, &module), MARIONETTE_OK);
    EXPECT_EQ(marionette_open(module), MARIONETTE_OK);
    EXPECT_EQ(marionette_pick(module, world.c_str()), MARIONETTE_OK) << marionette_error();
    EXPECT_EQ(marionette_send_label(module, "robot_left_shoulder", 45291), MARIONETTE_OK);
    EXPECT_EQ(marionette_picture(module, width, height, made.rgba.data(), made.rgba.size()), MARIONETTE_OK)
        << marionette_error();
    marionette_context_close(context);
    return made;
}

TEST_F(PdWindow, OpenShowsTheLiveWindowOfTheWorldProcessWhilePdRunsWithoutItsGui) {
    play(openPatch);
    const xcb_window_t window = server_->waitForWindow(title);
    ASSERT_NE(window, 0u) << "no \"3D Viewer\" window came up\n" << console();
    ASSERT_TRUE(screen::Server::waitUntil([&] { return console().find("out: ready") != std::string::npos; }))
        << console();
    const screen::Picture first = server_->grab(window);
    // Rendered once, at the size of the first grab. Were the window to change size, differing()
    // would give -1 and the wait below would run out.
    const screen::Picture expected = sameScene((dir_ / "robot.wrl").string(), first.width, first.height);
    const screen::Picture shown = server_->waitForPicture(window, [&](int, int) { return expected; });
    if (const char* keep = std::getenv("MARIONETTE_KEEP_PICTURES"))
        marionette_png_write((std::string(keep) + "/pd-window.png").c_str(), shown.rgba.data(), shown.width,
                             shown.height);
    EXPECT_EQ(screen::differing(shown, expected), 0) << "the window does not show the posed robot";
    EXPECT_TRUE(screen::Server::waitUntil([&] { return fs::exists(dir_ / "pose.png"); })) << console();

    // Closed by the user: the window goes, Pd and the object go on.
    server_->askToClose(window);
    EXPECT_TRUE(screen::Server::waitUntil([&] { return !server_->exists(window); }));
    // With WNOHANG, 0 means the child is still running; an ended Pd would give its pid.
    EXPECT_EQ(waitpid(pd_, nullptr, WNOHANG), 0) << "Pd stopped\n" << console();
    EXPECT_EQ(console().find("error"), std::string::npos) << console();

    // Pd gone: its world processes, and their windows, with it.
    const std::vector<std::string> more = {"#X obj 10 10 loadbang;", "#X msg 10 40 open;",
                                           "#X obj 10 200 marionette robot.wrl;", "#X connect 0 0 1 0;",
                                           "#X connect 1 0 2 0;"};
    // Needed before play(), which overwrites pd_ and truncates the log.
    stop();
    play(more);
    const xcb_window_t again = server_->waitForWindow(title);
    ASSERT_NE(again, 0u) << console();
    // SIGKILL gives Pd no chance to clean up, so the window has to go without its help.
    kill(pd_, SIGKILL);
    waitpid(pd_, nullptr, 0);
    // Already reaped: TearDown must not signal a pid the system may have given to another process.
    pd_ = -1;
    EXPECT_TRUE(screen::Server::waitUntil([&] { return server_->windows(title).empty(); }))
        << "a window outlived Pd";
}

TEST_F(PdWindow, WithoutADisplayOpenShowsNothingAndSaysNoError) {
    // The server keeps running and its client stays connected, so windows() can still look for a
    // stray window.
    unsetenv("DISPLAY");
    play(openPatch);
    // The snapshot follows open in the patch, so once its file exists, open has been sent and the
    // absence of a window means something.
    ASSERT_TRUE(screen::Server::waitUntil([&] { return fs::exists(dir_ / "pose.png"); })) << console();
    EXPECT_NE(console().find("out: ready"), std::string::npos) << console();
    EXPECT_EQ(console().find("error"), std::string::npos) << console();
    EXPECT_TRUE(server_->windows(title).empty());
}

}  // namespace
