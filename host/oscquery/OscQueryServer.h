// The OSCQuery server: HTTP and WebSocket on one port, served by libwebsockets on an I/O
// thread of its own that never touches a module: the host thread hands it the namespace
// and the values, and it answers from those. Requests are checked as the panel's are
// (loopback Host, same Origin, and a token beyond loopback).
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

    // --- the host thread ---
    void publishNamespace(nlohmann::json tree);
    // Values since the last call, address -> value: stored for VALUE, streamed to the
    // clients that listen to the address (each gets an address's newest).
    void publishValues(const std::map<std::string, int>& values);

    // --- any thread ---
    std::uint64_t streamed() const;  // OSC messages written to listeners
    std::uint64_t refused() const;   // requests and sockets refused (token, Host, Origin)
    int listeners() const;           // WebSocket clients open now

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};
