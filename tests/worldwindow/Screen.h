// A display of the test's own: Xvfb on a free display number, with a cookie that its
// clients must show (as a desktop's server asks), and a client that finds the live
// windows on it, takes their pictures and acts as a window manager does (resizes,
// closes).
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace screen {

namespace fs = std::filesystem;

inline bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// One entry of an authority file: any address, display number (empty: any), the cookie.
inline std::string authorityEntry(const std::string& number, const std::string& cookie) {
    std::string entry;
    auto field = [&](const std::string& text) {
        entry += static_cast<char>(text.size() >> 8);
        entry += static_cast<char>(text.size() & 0xFF);
        entry += text;
    };
    entry += '\xFF';
    entry += '\xFF';  // FamilyWild
    field("");
    field(number);
    field("MIT-MAGIC-COOKIE-1");
    field(cookie);
    return entry;
}

inline std::string randomCookie() {
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i) cookie += static_cast<char>(random() & 0xFF);
    return cookie;
}

// RGBA bytes, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// How many pixels of two pictures of one size differ.
inline long differing(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    long count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        if (std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0) ++count;
    return count;
}

class Server {
public:
    // Starts Xvfb (with more options, if given); started() is false (and the test skips)
    // where there is none.
    explicit Server(const std::vector<std::string>& options = {}) {
        if (!onPath("Xvfb")) return;
        char made[] = "/tmp/screen-XXXXXX";
        if (!mkdtemp(made)) return;
        dir_ = made;
        cookie_ = randomCookie();
        std::ofstream(dir_ / "server", std::ios::binary) << authorityEntry("", cookie_);
        int ends[2];
        if (pipe(ends) != 0) return;
        const std::string fd = std::to_string(ends[1]);
        const std::string auth = (dir_ / "server").string();
        std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-auth", auth.c_str(), "-screen", "0",
                                         "1024x768x24", "-nolisten", "tcp"};
        for (const std::string& option : options) argv.push_back(option.c_str());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (rc != 0) {
            close(ends[0]);
            pid_ = -1;
            return;
        }
        std::string number;
        pollfd watch{ends[0], POLLIN, 0};
        for (char c; poll(&watch, 1, 20000) > 0 && read(ends[0], &c, 1) == 1 && c != '\n';) number += c;
        close(ends[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        std::ofstream(dir_ / "client", std::ios::binary) << authorityEntry(number, cookie_);
        setenv("XAUTHORITY", (dir_ / "client").string().c_str(), 1);
        setenv("DISPLAY", name_.c_str(), 1);
        int screen = 0;
        connection_ = xcb_connect(name_.c_str(), &screen);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        protocols_ = atom("WM_PROTOCOLS");
        close_ = atom("WM_DELETE_WINDOW");
    }
    ~Server() {
        stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // The server gone, as when the user's session ends.
    void stop() {
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool started() const { return connection_ != nullptr; }
    const std::string& name() const { return name_; }
    const fs::path& dir() const { return dir_; }
    // An authority file whose cookie the server does not take.
    std::string wrongAuthority() const {
        const fs::path file = dir_ / "wrong";
        std::ofstream(file, std::ios::binary) << authorityEntry(name_.substr(1), randomCookie());
        return file.string();
    }

    // The mapped top-level windows with this title.
    std::vector<xcb_window_t> windows(const std::string& title) {
        std::vector<xcb_window_t> found;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (mapped && text(children[i], XCB_ATOM_WM_NAME) == title) found.push_back(children[i]);
        }
        std::free(tree);
        return found;
    }
    // The one window with this title, waited for; 0 when none came.
    xcb_window_t waitForWindow(const std::string& title, double seconds = 20) {
        xcb_window_t window = 0;
        waitUntil([&] {
            const auto all = windows(title);
            window = all.size() == 1 ? all[0] : 0;
            return window != 0;
        }, seconds);
        return window;
    }
    std::string text(xcb_window_t window, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 1024), nullptr);
        std::string value;
        if (reply) value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }
    std::string windowClass(xcb_window_t window) { return text(window, XCB_ATOM_WM_CLASS); }

    // What the window shows, as RGBA.
    Picture grab(xcb_window_t window) {
        Picture picture;
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return picture;
        picture.width = geometry->width;
        picture.height = geometry->height;
        std::free(geometry);
        auto* image = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                          static_cast<std::uint16_t>(picture.width), static_cast<std::uint16_t>(picture.height), ~0u),
            nullptr);
        if (!image) return {};
        const std::uint8_t* bgrx = xcb_get_image_data(image);
        const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
        if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= count * 4) {
            picture.rgba.resize(count * 4);
            for (std::size_t i = 0; i < count; ++i) {
                picture.rgba[i * 4] = bgrx[i * 4 + 2];
                picture.rgba[i * 4 + 1] = bgrx[i * 4 + 1];
                picture.rgba[i * 4 + 2] = bgrx[i * 4];
                picture.rgba[i * 4 + 3] = 255;
            }
        }
        std::free(image);
        return picture;
    }
    // Waits until the window shows what `expected` makes (asked again each time, since
    // the window's size may still change); answers the last picture grabbed.
    Picture waitForPicture(xcb_window_t window, const std::function<Picture(int, int)>& expected,
                           double seconds = 20) {
        Picture shown;
        waitUntil([&] {
            shown = grab(window);
            return shown.width > 0 && differing(shown, expected(shown.width, shown.height)) == 0;
        }, seconds);
        return shown;
    }

    // As a window manager does: a new size, a close asked for.
    void resize(xcb_window_t window, int width, int height) {
        const std::uint32_t size[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(connection_);
    }
    // As the pointer does: a press of button at (x, y), then a drag to (toX, toY) with it
    // held (and shift, when told), sent to the window's client as the display would.
    void drag(xcb_window_t window, int button, int x, int y, int toX, int toY, bool shift = false) {
        xcb_button_press_event_t press{};
        press.response_type = XCB_BUTTON_PRESS;
        press.detail = static_cast<xcb_button_t>(button);
        press.event = window;
        press.root = root_;
        press.event_x = static_cast<std::int16_t>(x);
        press.event_y = static_cast<std::int16_t>(y);
        press.same_screen = 1;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&press));
        // One motion, so that a window that shows the drag at all shows all of it.
        xcb_motion_notify_event_t motion{};
        motion.response_type = XCB_MOTION_NOTIFY;
        motion.event = window;
        motion.root = root_;
        motion.event_x = static_cast<std::int16_t>(toX);
        motion.event_y = static_cast<std::int16_t>(toY);
        motion.state = static_cast<std::uint16_t>((XCB_BUTTON_MASK_1 << (button - 1)) |
                                                  (shift ? XCB_MOD_MASK_SHIFT : 0));
        motion.same_screen = 1;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&motion));
        xcb_flush(connection_);
    }
    // A press of the key that gives keysym (the first of its key), sent as the display would;
    // false when no key gives it.
    bool pressKey(xcb_window_t window, xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int keys = setup->max_keycode - setup->min_keycode + 1;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(keys)),
            nullptr);
        if (!mapping) return false;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        int found = -1;
        for (int key = 0; key < keys && found < 0; ++key)
            if (symbols[key * mapping->keysyms_per_keycode] == keysym) found = setup->min_keycode + key;
        std::free(mapping);
        if (found < 0) return false;
        xcb_key_press_event_t press{};
        press.response_type = XCB_KEY_PRESS;
        press.detail = static_cast<xcb_keycode_t>(found);
        press.event = window;
        press.root = root_;
        press.same_screen = 1;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&press));
        xcb_flush(connection_);
        return true;
    }
    // A notch of the wheel away from the user (toward, when not away).
    void wheel(xcb_window_t window, bool away) {
        xcb_button_press_event_t press{};
        press.response_type = XCB_BUTTON_PRESS;
        press.detail = away ? 4 : 5;
        press.event = window;
        press.root = root_;
        press.same_screen = 1;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&press));
        xcb_flush(connection_);
    }
    void askToClose(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols_;
        message.data.data32[0] = close_;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }
    bool exists(xcb_window_t window) {
        auto* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool there = attributes != nullptr;
        std::free(attributes);
        return there;
    }

    static bool waitUntil(const std::function<bool()>& done, double seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    }

    fs::path dir_;
    std::string cookie_, name_;
    pid_t pid_ = -1;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = 0, close_ = 0;
};

}  // namespace screen
