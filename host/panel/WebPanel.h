// The web panel of `marionette-host live --http`: a page of our own, a WebSocket and a
// small JSON API, served by libwebsockets on an I/O thread of its own. That thread never
// touches a module or the scene: what comes in waits in a queue for the host thread
// (WebPanel::take), and what goes out (values, the network's shape, pictures) is handed
// over by the host thread (pictures by the encoding workers) and sent to each page as the page can take it: values are
// kept newest-only per input and pictures newest-only per module, so a page that reads
// slowly, or not at all, costs a bounded amount of memory and holds nobody up.
#pragma once

#include "host/panel/LwsLimits.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct WebPanelOptions {
    std::string host = "127.0.0.1";
    int port = 0;       // 0: any free port
    std::string token;  // empty: none on loopback, a generated one elsewhere
    // Both PEM files, or neither: with them the panel is served over HTTPS (and WSS).
    std::string certFile;
    std::string keyFile;
    PanelLimits limits;
};

// What a page or a script asked for, in the order it came.
struct PanelRequest {
    // A value for an input (a number or a label), a command for a module ("rest"), or a
    // message refused before it got that far: fault says what kind of fault (one report a
    // kind), why says it in words.
    // empty: a value; "rest"; "keep" and "pose" (input: the pose's name, seconds); "view"
    // (width, height: a picture's size); "transport" (input: what to do, seconds: a time or
    // a range's start, to: its end, value: the loop on or off); "camera" and "touch"
    // (PanelHands.h); "layer" (input: start, stop, undo or redo; joints: the ones chosen)
    std::string command;
    std::string module;
    std::string input;
    int value = 0;
    int width = 0, height = 0;
    double seconds = 0;
    double to = 0;
    std::vector<std::pair<std::string, std::string>> joints;  // module, input
    std::string fault;
    std::string why;
    std::uint64_t reply = 0;  // not 0: an HTTP request waiting for WebPanel::answer
    int status = 400;         // of a fault: the HTTP status to answer it with
};

struct PanelCounts {
    std::uint64_t refused = 0;  // requests refused for a wrong or missing token (401)
    std::uint64_t foreign = 0;  // requests and sockets from another site's page (403)
    std::uint64_t dropped = 0;  // pictures a page had not taken when a newer one came
    std::uint64_t shedBusy = 0;  // connections closed as accepted: past a PanelLimits count
    std::uint64_t shedSlow = 0;  // connections closed before their request head came whole
};

class WebPanel {
public:
    // The largest WebSocket message and request body taken, and how deep JSON may nest.
    static constexpr std::size_t maxMessage = 4096;
    static constexpr int maxDepth = 8;
    // The largest side of a picture a page may ask for.
    static constexpr int maxViewSide = 2048;
    // Requests held for the host thread; past that, more are refused (503) and counted.
    static constexpr std::size_t maxWaiting = 16384;

    // Listens (throws LiveError naming the address and the system's reason) and starts
    // the I/O thread.
    explicit WebPanel(const WebPanelOptions& options);
    ~WebPanel();  // stops the I/O thread; pages see the socket close
    WebPanel(const WebPanel&) = delete;
    WebPanel& operator=(const WebPanel&) = delete;

    // http://HOST:PORT/ (https:// with a certificate), with ?token=TOKEN when one is needed.
    std::string url() const;
    bool secure() const;
    bool loopback() const;
    const std::string& token() const;
    // Readable while requests wait: for the host loop's poll.
    int wakeFd() const;

    // --- the host thread ---
    // Every request waiting, oldest first; valid until the next take.
    const std::vector<PanelRequest>& take();
    // Requests refused since the last call because maxWaiting were waiting.
    std::uint64_t takeOverflow();
    // The outcome of a request that had a reply id: an HTTP status and a JSON body.
    void answer(std::uint64_t reply, int status, const std::string& json);
    // A value delivered to a module's input, from wherever it came: to every page once
    // flushValues is called (each page gets an input's newest value).
    void publishValue(const std::string& module, int input, int value);
    // Wakes the I/O thread for the values published since the last flush: once a turn
    // of the host loop, not once a value.
    void flushValues();
    // The network's shape, as GET /api/network answers it; pages rebuild when it changes.
    void publishNetwork(const std::string& json);
    // The take player's transport (state, time, length, loop, range), as GET
    // /api/transport answers it: to every page, the newest only.
    void publishTransport(const std::string& json);
    // A message for the pages open now (a page that comes later doesn't get it), the
    // newest of each key: what a hand holds in a picture, say.
    void publishNotice(const std::string& key, const std::string& json);
    // --- any thread ---
    // A module's picture as JPEG, to every page; a page that has not taken the one before
    // gets only the newest.
    void publishPicture(const std::string& module, std::vector<std::uint8_t> jpeg);
    // Pages open now: pictures are drawn only while someone looks.
    int pages() const;
    PanelCounts counts() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Compares two texts in time that depends on their lengths only.
bool sameSecret(const std::string& a, const std::string& b);
// 32 hex digits from the system's random source.
std::string newToken();
// 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const std::string& host);
