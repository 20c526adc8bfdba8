/*
 * Shows a scene as a live picture in an X window and gathers what the user does there. open()
 * speaks X over a connection it is handed, checks that the screen can take the pictures, makes the
 * window and starts a thread that waits for events. That thread leaves sizes, flags and pointer
 * moves in Display and wakes the main thread, which collects them through takeMoves() and
 * service(). When a frame is due, service() has the caller paint it, present() turns it into the
 * display's pixel layout and put() sends it. close() ends the thread before it frees what the two
 * share.
 */
#include "platform/worldprocess/Window.h"

#include "platform/protocol/Protocol.h"
#include "platform/protocol/SceneTypes.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace worldprocess {

namespace {

// Bounds each side of a frame, so a full-size one takes 8192 * 8192 * 4 bytes (256 MiB) and its
// row numbers fit the signed 16-bit positions that put() sends.
constexpr int maxSide = 8192;
constexpr auto frameInterval = std::chrono::microseconds(1000000 / 60);
// While a window shows, the main thread looks at it at least this often: a wake from the
// window's thread that comes just before the main thread sleeps is not lost for longer.
constexpr int watchMs = 100;
// What service() answers when there is no window to look after.
constexpr int idleMs = 1000;

// The lowest bit of an 8-bit channel mask, or -1 when the mask is not 8 bits in a row.
int channelShift(std::uint32_t mask) {
    // Tries the four byte positions only: 0xFF0000 matches at the third and gives 16, while a
    // 10-bit mask such as 0x3FF00000 matches none and gives -1, on which open() refuses the
    // screen.
    for (int shift = 0; shift <= 24; shift += 8)
        if (mask == (0xFFu << shift)) return shift;
    return -1;
}

}  // namespace

// Shared by the main thread and the events thread. The plain fields are filled before the thread
// starts and stay unchanged while it runs, so they need no lock; what changes afterwards is atomic
// or guarded by movesLock.
struct LiveWindow::Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    xcb_atom_t protocols = 0, closeAtom = 0;
    std::uint8_t depth = 24;
    int red = 16, green = 8, blue = 0;  // where each channel lies in a pixel
    bool mostFirst = false;             // the display's byte order
    std::size_t requestBytes = 0;       // the longest request it takes
    std::thread events;
    // The size last reported by the display. open() stores the first one, then the events thread
    // overwrites it and service() reads it.
    std::atomic<int> width{0}, height{0};
    // Raised by the events thread and acted on in service(), which lowers only exposed; the other
    // two lead to close().
    std::atomic<bool> exposed{false}, closing{false}, ended{false};
    std::vector<xcb_keycode_t> homeKeys;  // the keys that give the Home key's symbol
    // The pointer's moves, gathered by the events thread until the main thread takes them.
    std::mutex movesLock;
    PointerMoves moves;
    // Tells "no moves" from moves that cancel out, such as a drag there and back.
    bool moved = false;
};

LiveWindow::LiveWindow(std::atomic<std::uint32_t>* wake, std::atomic<std::uint32_t>* sizeShown)
    : wake_(wake), sizeShown_(sizeShown) {}

// The events thread holds a bare pointer to Display, and destroying a std::thread that is still
// joinable ends the process, so it must be joined here.
LiveWindow::~LiveWindow() { close(); }

bool LiveWindow::shown() const { return display_ != nullptr; }

// Everything that can be refused is checked before the thread starts and display_ is set, so a
// failure leaves no window shown and only the connection to give up. A window already open is
// closed first, and error must not be null.
bool LiveWindow::open(int connection, const message::Window& request, std::string* error) {
    close();
    // A display that goes away ends the window, not the scene: a write to its closed
    // connection fails instead of raising SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    auto display = std::make_unique<Display>();
    xcb_auth_info_t auth{static_cast<int>(request.authName.size()),
                         const_cast<char*>(request.authName.data()),
                         static_cast<int>(request.authData.size()),
                         const_cast<char*>(request.authData.data())};
    // auth points into the request's own strings, which must outlive this call. Without a name no
    // authorization is sent.
    xcb_connection_t* c = xcb_connect_to_fd(connection, request.authName.empty() ? nullptr : &auth);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        *error = "the display refused the connection (not authorized, or not an X server)";
        return false;
    }
    display->connection = c;
    // Serves the failures from here on. No other thread uses the connection yet, so it can be
    // dropped at once.
    auto fail = [&](const std::string& why) {
        xcb_disconnect(c);
        *error = why;
        return false;
    };

    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Asking for screen 1 of a display with one screen uses up the iterator, leaving rem at 0,
    // which the next line reports.
    for (std::uint32_t n = 0; n < request.screen && screens.rem; ++n) xcb_screen_next(&screens);
    if (!screens.rem) return fail("the display has no screen " + std::to_string(request.screen));
    const xcb_screen_t* screen = screens.data;
    // Pictures go as they are into a window of the screen's own kind: 8 bits a channel,
    // 32 bits a pixel.
    const xcb_visualtype_t* visual = nullptr;
    // Finds the depth that lists the root window's visual; the break leaves the inner loop and the
    // test on visual ends the outer one.
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual;
         xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen->root_visual) {
                visual = visuals.data;
                display->depth = depths.data->depth;
                break;
            }
    // Depth alone does not tell the storage: 24-bit pixels may be packed in 3 bytes or padded to
    // 4, and present() writes 4.
    bool thirtyTwo = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == display->depth) thirtyTwo = formats.data->bits_per_pixel == 32;
    if (visual) {
        display->red = channelShift(visual->red_mask);
        display->green = channelShift(visual->green_mask);
        display->blue = channelShift(visual->blue_mask);
    }
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || !thirtyTwo ||
        display->red < 0 || display->green < 0 || display->blue < 0)
        return fail("the display's screen is not 24-bit true colour, which the window needs");
    display->mostFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    // Home (on the main block or the keypad) takes the camera home, as in the viewer window.
    constexpr xcb_keysym_t home = 0xff50, keypadHome = 0xff95;
    const int keys = setup->max_keycode - setup->min_keycode + 1;
    // Without a reply homeKeys stays empty: the Home key then does nothing, but the window still
    // opens.
    if (auto* mapping = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(keys)), nullptr)) {
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        const int perKey = mapping->keysyms_per_keycode;
        // Symbols lie in groups of perKey, one group a key: with 7 a key, key 2 starts at symbol
        // 14. The bound keeps the read inside a reply shorter than expected, and only the first
        // symbol of each group is compared.
        for (int key = 0; perKey > 0 && key < keys &&
                          (key + 1) * perKey <= xcb_get_keyboard_mapping_keysyms_length(mapping);
             ++key)
            if (symbols[key * perKey] == home || symbols[key * perKey] == keypadHome)
                display->homeKeys.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + key));
        std::free(mapping);
    }

    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING",
                           "_NET_WM_PID"};
    xcb_intern_atom_cookie_t cookies[5];
    // All five questions go out before the first answer is awaited, which costs one round trip
    // instead of five.
    for (int i = 0; i < 5; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[5] = {};
    for (int i = 0; i < 5; ++i)
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
            atoms[i] = reply->atom;
            std::free(reply);
        }
    // Without these two the window could not learn that the user closed it. The other names are
    // optional, and their properties are skipped when the atom is 0.
    if (!atoms[0] || !atoms[1]) return fail("the display answers no window manager's names");
    display->protocols = atoms[0];
    display->closeAtom = atoms[1];

    // A size of 0 or less takes the default and the rest is clamped: 0 gives 640 and 10000 gives
    // 8192. X refuses a window with a side of 0.
    const int width = std::clamp<int>(request.width > 0 ? request.width : 640, 1, maxSide);
    const int height = std::clamp<int>(request.height > 0 ? request.height : 480, 1, maxSide);
    display->window = xcb_generate_id(c);
    // No background: the server does not clear what the next frame covers anyway.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_MOTION |
                                        XCB_EVENT_MASK_KEY_PRESS};
    // Depth and visual are the root's, the ones checked above; an image sent with another depth
    // than the window's would be refused.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, display->window, screen->root, 0, 0,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    // count is in elements of format bits, not in bytes: one atom or one pid is format 32, count
    // 1.
    auto property = [&](xcb_atom_t name, xcb_atom_t type, int format, const void* data, std::size_t count) {
        if (name)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, display->window, name, type,
                                static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(count), data);
    };
    const std::string& title = request.title;
    // The title is set twice because the STRING type is Latin-1; window managers that know
    // _NET_WM_NAME read the UTF-8 one.
    property(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.data(), title.size());
    if (atoms[3]) property(atoms[2], atoms[3], 8, title.data(), title.size());
    // WM_CLASS is two strings, instance and class, each ended by a zero byte; sizeof counts both
    // zeros, 28 bytes in all.
    static const char windowClass[] = "marionette-world\0Marionette";
    property(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, windowClass, sizeof windowClass);
    // Having announced this, the window gets a message when the user closes it, instead of having
    // its connection cut by the window manager.
    property(atoms[0], XCB_ATOM_ATOM, 32, &atoms[1], 1);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    property(atoms[4], XCB_ATOM_CARDINAL, 32, &pid, 1);
    display->gc = xcb_generate_id(c);
    xcb_create_gc(c, display->gc, display->window, 0, nullptr);
    xcb_map_window(c, display->window);
    // The length comes in units of 4 bytes: 65535 means 262140 bytes.
    display->requestBytes = std::size_t{xcb_get_maximum_request_length(c)} * 4;
    // A round trip: whatever the display refused of the above has come back by now.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // Errors of requests without a reply arrive among the events, with type 0. An Expose dropped
    // here costs nothing, since changed_ is set below and a first frame is due anyway.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const bool refused = event->response_type == 0;
        const int code = refused ? reinterpret_cast<xcb_generic_error_t*>(event)->error_code : 0;
        std::free(event);
        if (refused) return fail("the display refused the window (X error " + std::to_string(code) + ")");
    }
    if (xcb_connection_has_error(c)) return fail("the connection to the display broke");
    display->width = width;
    display->height = height;

    // Waits for what the display says; the main thread acts on it.
    Display* watched = display.get();
    std::atomic<std::uint32_t>* wake = wake_;
    // Started last, once all it reads is in place. It captures the Display and the wake word but
    // not this, so members such as changed_ belong to the main thread and need no lock.
    display->events = std::thread([watched, wake] {
        int lastX = 0, lastY = 0;  // where the pointer was at the last press or drag
        auto move = [watched](auto change) {
            std::lock_guard<std::mutex> hold(watched->movesLock);
            change(&watched->moves);
            watched->moved = true;
        };
        // Blocks until an event comes, and gives null once the connection breaks, which is how
        // close() gets the thread out of here.
        while (xcb_generic_event_t* event = xcb_wait_for_event(watched->connection)) {
            bool end = false;
            // The top bit marks events sent by another client, as a window manager's close message
            // is; without the mask those would match no case.
            switch (event->response_type & 0x7F) {
                case XCB_EXPOSE: watched->exposed = true; break;
                case XCB_BUTTON_PRESS: {
                    auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
                    // The first drag step is measured from the press, not from where an earlier
                    // drag ended.
                    lastX = press->event_x;
                    lastY = press->event_y;
                    if (press->detail == 4 || press->detail == 5)  // the wheel, away and back
                        move([&](PointerMoves* m) {
                            // Zoom is a factor that starts at 1, so notches multiply where drags
                            // add.
                            m->zoom *= worldviewer::zoomForNotches(press->detail == 4 ? 1.0f : -1.0f);
                        });
                    break;
                }
                case XCB_KEY_PRESS: {
                    const xcb_keycode_t key = reinterpret_cast<xcb_key_press_event_t*>(event)->detail;
                    const auto& homes = watched->homeKeys;
                    // Yaw 0.3, then Home, then yaw 0.1 is handed over as home with yaw 0.1.
                    if (std::find(homes.begin(), homes.end(), key) != homes.end())
                        move([](PointerMoves* m) { *m = PointerMoves{true}; });  // moves before it go
                    break;
                }
                case XCB_MOTION_NOTIFY: {
                    auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
                    // Steps add up to the whole drag: from a press at x 100, events at 110 and 125
                    // give 10 and 15. The last place is updated even when the step is not used, so
                    // a later one does not jump.
                    const int dx = motion->event_x - lastX, dy = motion->event_y - lastY;
                    lastX = motion->event_x;
                    lastY = motion->event_y;
                    const bool left = motion->state & XCB_BUTTON_MASK_1;
                    // The middle button, or the left with Shift, pans; the left alone orbits; a
                    // drag with neither held is ignored below.
                    const bool pan = (motion->state & XCB_BUTTON_MASK_2) ||
                                     (left && (motion->state & XCB_MOD_MASK_SHIFT));
                    if ((dx == 0 && dy == 0) || !(left || pan)) break;
                    const int width = watched->width, height = watched->height;
                    move([&](PointerMoves* m) {
                        if (pan) {
                            const auto step = worldviewer::panForDrag(dx, dy, height);
                            m->panX += step.x;
                            m->panY += step.y;
                        } else {
                            const auto turn = worldviewer::orbitForDrag(dx, dy, width, height);
                            m->yaw += turn.x;
                            m->pitch += turn.y;
                        }
                    });
                    break;
                }
                case XCB_CONFIGURE_NOTIFY: {
                    auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                    if (configure->window == watched->window) {
                        // Sizes overwrite each other, so a quick run of resizes leaves just the
                        // latest to be drawn.
                        watched->width = configure->width;
                        watched->height = configure->height;
                    }
                    break;
                }
                case XCB_CLIENT_MESSAGE: {
                    auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (message->type == watched->protocols && message->format == 32 &&
                        message->data.data32[0] == watched->closeAtom)
                        watched->closing = true;
                    break;
                }
                case XCB_DESTROY_NOTIFY:
                    end = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == watched->window;
                    break;
                default: break;
            }
            std::free(event);
            if (end) break;
            // Comes after the flags and moves are stored, so the woken main thread finds them.
            futexWake(wake);
        }
        watched->ended = true;  // destroyed, or the connection is gone
        futexWake(wake);
    });
    // Moving the pointer leaves the Display where it is, so the thread's watched stays valid.
    display_ = std::move(display);
    changed_ = true;
    // With the clock at its zero the new window does not wait on an earlier window's last frame,
    // and a frame size of 0 keeps service() from putting up pixels that were never made for it.
    lastFrame_ = {};
    frameWidth_ = frameHeight_ = 0;
    return true;
}

bool LiveWindow::takeMoves(PointerMoves* moves) {
    if (!display_) return false;
    std::lock_guard<std::mutex> hold(display_->movesLock);
    if (!display_->moved) return false;
    *moves = std::exchange(display_->moves, PointerMoves{});
    display_->moved = false;
    return true;
}

void LiveWindow::raise() {
    if (!display_) return;
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(display_->connection, display_->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // Mapping does nothing to a window already mapped and brings back one that is not.
    xcb_map_window(display_->connection, display_->window);
    xcb_flush(display_->connection);
}

// The order matters: the destroy request is flushed while the socket still works, the shutdown
// frees the thread from its wait, the join ends its use of the connection, and only then are
// connection and Display freed. Calling it with no window does nothing.
void LiveWindow::close() {
    if (!display_) return;
    Display& display = *display_;
    // After ended the window may already be destroyed, and destroying it again would be an error.
    if (!display.ended && !xcb_connection_has_error(display.connection)) {
        xcb_destroy_window(display.connection, display.window);
        xcb_flush(display.connection);
    }
    // The connection shut: the thread's wait for events ends whatever the display does.
    shutdown(xcb_get_file_descriptor(display.connection), SHUT_RDWR);
    if (display.events.joinable()) display.events.join();
    xcb_disconnect(display.connection);
    display_.reset();
}

int LiveWindow::service(const Paint& paint) {
    if (!display_) return idleMs;
    Display& display = *display_;
    // Closed by the user (or the display went away): the window goes, the scene stays.
    if (display.closing || display.ended || xcb_connection_has_error(display.connection)) {
        close();
        return idleMs;
    }
    const int width = std::clamp(display.width.load(), 1, maxSide);
    const int height = std::clamp(display.height.load(), 1, maxSide);
    if (changed_ || width != frameWidth_ || height != frameHeight_) {
        const auto now = std::chrono::steady_clock::now();
        // With the last frame 10 ms ago, 6.666 ms are left and the answer is 7: rounded up, so the
        // caller does not come back too early. changed_ stays set, so the frame is still due then.
        const auto left = frameInterval - (now - lastFrame_);
        if (left.count() > 0)
            return static_cast<int>(std::ceil(std::chrono::duration<double, std::milli>(left).count()));
        lastFrame_ = now;
        // Cleared before painting, so a change made while painting asks for another frame. If
        // painting fails, the old frame stays; a new size is tried again on the next call, because
        // only present() records it.
        changed_ = false;
        if (paint(width, height, &rgba_)) {
            present(width, height, rgba_);
            display.exposed = false;
        }
    } else if (display.exposed.exchange(false) && frameWidth_ > 0) {
        put();  // uncovered: the frame again
    }
    return watchMs;
}

// Expects width * height * 4 bytes in rgba and drops the alpha. With shifts 16, 8 and 0, red 0x12,
// green 0x34, blue 0x56 make 0x123456, stored as 00 12 34 56 for a display that wants the highest
// byte first.
void LiveWindow::present(int width, int height, const std::vector<std::uint8_t>& rgba) {
    const Display& display = *display_;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    pixels_.resize(count * 4);
    const std::uint8_t* from = rgba.data();
    std::uint8_t* to = pixels_.data();
    for (std::size_t i = 0; i < count; ++i, from += 4, to += 4) {
        const std::uint32_t pixel = std::uint32_t{from[0]} << display.red |
                                    std::uint32_t{from[1]} << display.green |
                                    std::uint32_t{from[2]} << display.blue;
        if (display.mostFirst) {
            to[0] = static_cast<std::uint8_t>(pixel >> 24), to[1] = static_cast<std::uint8_t>(pixel >> 16);
            to[2] = static_cast<std::uint8_t>(pixel >> 8), to[3] = static_cast<std::uint8_t>(pixel);
        } else {
            std::memcpy(to, &pixel, 4);
        }
    }
    if (sizeShown_) sizeShown_->store(packWindowSize(width, height));
    // Must be set before put(), which takes the layout of pixels_ from these two.
    frameWidth_ = width;
    frameHeight_ = height;
    put();
}

void LiveWindow::put() {
    const Display& display = *display_;
    // In bands of rows that fit in one request each.
    const std::size_t rowBytes = static_cast<std::size_t>(frameWidth_) * 4;
    // With requests of 262140 bytes and a width of 1920, 262076 / 7680 gives 34 rows, so 1080 rows
    // go in 32 requests. The 64 bytes leave room for the request's header, and the minimum of 1
    // keeps the loop moving. frameWidth_ must not be 0 here; both callers see to that.
    const std::size_t rowsAtOnce = std::max<std::size_t>(1, (display.requestBytes - 64) / rowBytes);
    const auto height = static_cast<std::size_t>(frameHeight_);
    for (std::size_t row = 0; row < height; row += rowsAtOnce) {
        const std::size_t rows = std::min(rowsAtOnce, height - row);
        xcb_put_image(display.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, display.window, display.gc,
                      static_cast<std::uint16_t>(frameWidth_), static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(row), 0, display.depth,
                      static_cast<std::uint32_t>(rows * rowBytes), pixels_.data() + row * rowBytes);
    }
    // Nothing here waits for a reply, so without the flush the last bands could stay in the
    // client's buffer.
    xcb_flush(display.connection);
}

}  // namespace worldprocess
