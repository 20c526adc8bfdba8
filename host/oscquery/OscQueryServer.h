// The OSCQuery server: HTTP and WebSocket on one port, served by libwebsockets on an I/O
// thread of its own that never touches a module: the host thread hands it the namespace
// and the values, and it answers from those. Requests are checked as the panel's are
// (loopback Host, same Origin, and a token beyond loopback), and its connections kept to
// the panel's limits (host/panel/LwsLimits.h). OSC a client sends over its
// WebSocket (binary messages) is queued for the host thread, which delivers it as the OSC
// port's packets are; the tree changing is told to every client (PATH_CHANGED).
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct OscQueryOptions;

class OscQueryServer {
public:
    // Listens (throws LiveError naming the address and why) and starts the I/O thread.
    explicit OscQueryServer(const OscQueryOptions& options);
    ~OscQueryServer();
    OscQueryServer(const OscQueryServer&) = delete;
    OscQueryServer& operator=(const OscQueryServer&) = delete;

    std::string url() const;  // http://HOST:PORT/ (with ?token=... when one is needed)
    int port() const;
    bool loopback() const;
    const std::string& token() const;

    // Clients are numbered from 1; 0 is none of them.
    using ClientId = std::uint64_t;
    struct Value {
        int value = 0;
        ClientId from = 0;  // the client whose OSC gave it: not streamed back to it
    };
    struct Received {
        ClientId from = 0;
        std::vector<std::uint8_t> packet;  // one OSC packet as it came
    };
    // At most this many packets wait for the host thread; later ones are dropped, counted.
    static constexpr std::size_t maxReceived = 4096;

    // --- the host thread ---
    // The tree, and PATH_CHANGED to every client for each module whose nodes changed ("/"
    // when modules came or went).
    void publishNamespace(nlohmann::json tree);
    // Values since the last call, address -> value: stored for VALUE, streamed to the
    // clients that listen to the address (each gets an address's newest).
    void publishValues(const std::map<std::string, Value>& values);
    // Readable while packets from clients wait; takeReceived hands them over in order.
    int receivedDescriptor() const;
    std::vector<Received> takeReceived();

    // --- any thread ---
    std::uint64_t streamed() const;  // OSC messages written to listeners
    std::uint64_t refused() const;   // requests and sockets refused (token, Host, Origin)
    int listeners() const;           // WebSocket clients open now
    std::uint64_t received() const;  // OSC packets clients sent over their WebSockets
    std::uint64_t dropped() const;   // of those, dropped: past maxReceived, or too large
    std::uint64_t shedBusy() const;  // connections closed as accepted: past a PanelLimits count
    std::uint64_t shedSlow() const;  // connections closed before their request head came whole
    // What the limits shed, in words, once a kind (the host thread says it).
    std::vector<std::string> takeSaid();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};
