// The live window of a world process: the picture of its scene in a window of its own on
// the user's X display, so that the program that embeds the viewer keeps its own GUI and
// loop to itself. The host makes the connection to the display and hands it over (the
// process itself may open no socket); this side only speaks X over it.
// Threads: everything here is called on the world process's main thread; a thread of the
// window's own waits for the display's events and wakes the main thread through `wake`.
#pragma once

#include "platform/protocol/Messages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace worldprocess {

// What the user did to the camera with the pointer and the Home key in the window since
// it was last asked (the viewer window's moves: worldviewer::orbitForDrag and the rest).
struct PointerMoves {
    bool home = false;         // first back to the world's own camera
    float yaw = 0, pitch = 0;  // orbit
    float panX = 0, panY = 0;  // pan, in view heights
    float zoom = 1;            // the distance to the point looked at, times this
    bool turns() const { return yaw != 0 || pitch != 0 || panX != 0 || panY != 0 || zoom != 1; }
};

class LiveWindow {
public:
    // wake: the word the main thread sleeps on; a futex wake on it brings it round.
    // sizeShown, when given, is told the size of every frame put up (packWindowSize).
    explicit LiveWindow(std::atomic<std::uint32_t>* wake,
                        std::atomic<std::uint32_t>* sizeShown = nullptr);
    ~LiveWindow();
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // Speaks X over connection (taken over, closed on failure) and shows the window.
    // False, with why, when the display refuses it or can't show these pictures.
    bool open(int connection, const message::Window& request, std::string* error);
    bool shown() const;
    // Brings the window shown to the front.
    void raise();

    // Draws a frame: width x height RGBA bytes, rows top first, into rgba.
    using Paint = std::function<bool(int width, int height, std::vector<std::uint8_t>* rgba)>;
    // Takes the moves since the last call; false when there were none.
    bool takeMoves(PointerMoves* moves);
    // The scene changed: a frame is due (drawn at most 60 times a second).
    void changed() { changed_ = true; }
    // Takes in what the display said (a new size, a close, a window uncovered) and draws a
    // frame when one is due. Answers how long the main thread may sleep before the next
    // call (milliseconds); a closed window answers that it needs none.
    int service(const Paint& paint);

private:
    struct Display;
    void close();
    void present(int width, int height, const std::vector<std::uint8_t>& rgba);
    void put();  // the frame, as the display takes it, into the window

    std::atomic<std::uint32_t>* wake_;
    std::atomic<std::uint32_t>* sizeShown_;
    std::unique_ptr<Display> display_;
    bool changed_ = false;
    std::chrono::steady_clock::time_point lastFrame_{};
    std::vector<std::uint8_t> rgba_;  // the frame drawn
    std::vector<std::uint8_t> pixels_;  // the same as the display takes it
    int frameWidth_ = 0, frameHeight_ = 0;
};

}  // namespace worldprocess
