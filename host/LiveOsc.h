// The OSC side of `marionette-host live`: a UDP socket of our own (so it can listen on
// one address; liblo binds every interface), liblo's parser and dispatcher fed with the
// datagrams it receives, and the router that turns "/NAME/INPUT value" into a value on
// a module's input through the host's links.
#pragma once

#include <lo/lo.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <unordered_set>

class HostSession;

// A socket that can't be made, or a dispatcher that can't be started.
class LiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A non-blocking UDP socket bound to host:port (port 0: any free port).
class UdpListener {
public:
    // Throws LiveError naming the address. receiveBuffer: bytes asked of the kernel
    // (it may grant less).
    UdpListener(const std::string& host, int port, int receiveBuffer);
    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }
    const std::string& url() const { return url_; }  // osc.udp://HOST:PORT/
    int receiveBuffer() const { return receiveBuffer_; }  // what the kernel granted
    // One waiting datagram into buffer; its size, or -1 when none waits.
    long receive(std::uint8_t* buffer, std::size_t capacity);
    // Waits up to timeoutMs for a datagram; false on timeout or a signal.
    bool wait(int timeoutMs);

private:
    int fd_ = -1;
    int port_ = 0;
    int receiveBuffer_ = 0;
    std::string url_;
};

// liblo's parser and dispatcher, fed one datagram at a time. Bundles are opened and
// their messages handed over in order, on arrival: time tags are not waited for.
class OscDecoder {
public:
    class Handler {
    public:
        virtual void message(const char* path, const char* types, lo_arg** argv, int argc) = 0;
        // A packet liblo could not read; path when it got that far, else nullptr.
        virtual void malformed(const char* path, const std::string& why) = 0;

    protected:
        ~Handler() = default;
    };
    explicit OscDecoder(Handler& handler);  // throws LiveError
    ~OscDecoder();
    OscDecoder(const OscDecoder&) = delete;
    OscDecoder& operator=(const OscDecoder&) = delete;

    // liblo reads the bytes in place (turning numbers to the host's byte order).
    void feed(void* data, std::size_t size);

private:
    static int onMessage(const char* path, const char* types, lo_arg** argv, int argc,
                         lo_message message, void* self);
    static void onError(int number, const char* text, const char* where);

    Handler& handler_;
    lo_server server_ = nullptr;
    std::string lastError_;
    std::string lastErrorPath_;
    bool hasErrorPath_ = false;
};

struct LiveCounts {
    std::uint64_t packets = 0;    // datagrams fed
    std::uint64_t received = 0;   // messages, and malformed packets (each counts one)
    std::uint64_t delivered = 0;
    std::uint64_t rejected = 0;   // received - delivered
    std::uint64_t malformed = 0;  // of rejected
};

// "/NAME/INPUT" with one int32 or float32 argument: the value on input INPUT (a
// number, or the input's label with '_' for each space) of module NAME, delivered as
// the session's `send` does. Anything else is counted and said once per address.
class LiveRouter : public OscDecoder::Handler {
public:
    LiveRouter(HostSession& session, std::ostream& err);

    void message(const char* path, const char* types, lo_arg** argv, int argc) override;
    void malformed(const char* path, const std::string& why) override;
    void packet() { ++counts_.packets; }

    const LiveCounts& counts() const { return counts_; }

    // Distinct addresses said on the error stream before the rest are only counted.
    static constexpr std::size_t reportLimit = 256;

private:
    void reject(const std::string& address, const std::string& why);
    int inputOf(const std::string& moduleName, const std::string& input, std::string* why);

    HostSession& session_;
    std::ostream& err_;
    LiveCounts counts_;
    std::unordered_set<std::string> reported_;
    bool limitSaid_ = false;
};

// An address or a module name as it is safe to print: bytes outside printable ASCII as
// \xHH, and at most 200 of them.
std::string printableAddress(const std::string& text);
