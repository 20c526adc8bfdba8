// The OSC side of `marionette-host live`: a UDP socket of our own (so it can listen on
// one address; liblo binds every interface), a decoder that checks each datagram whole
// and has liblo's message reader read each message in it, and the router that turns
// "/NAME/INPUT value" into a value on a module's input through the host's links. Every
// call runs on the host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>

#include "host/controls/Scale.h"
#include "host/core/Host.h"
#include "host/core/Listen.h"

#include <sys/socket.h>

class HostSession;
class Mappings;
class OscFeedback;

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
    // One waiting datagram into buffer; its size, or -1 when none waits. from: where it
    // came from, when asked.
    long receive(std::uint8_t* buffer, std::size_t capacity, sockaddr_storage* from = nullptr,
                 socklen_t* fromLength = nullptr);
    // One datagram to an address of the socket's family; false when it could not go.
    bool sendTo(const void* data, std::size_t size, const sockaddr* to, socklen_t length);
    // Waits up to timeoutMs for a datagram; false on timeout or a signal.
    bool wait(int timeoutMs);

private:
    int fd_ = -1;
    int port_ = 0;
    int receiveBuffer_ = 0;
    std::string url_;
};

// One OSC message of a packet, as the decoder hands it over (valid during the call).
class OscMessage {
public:
    OscMessage(const char* path, const char* types, int argc, void* decoded)
        : path_(path), types_(types), argc_(argc), decoded_(decoded) {}
    // One argument of type 'i' or 'f', its four bytes in the packet as they came.
    OscMessage(const char* path, const char* types, const unsigned char* argument)
        : path_(path), types_(types), argc_(1), argument_(argument) {}
    const char* path() const { return path_; }
    const char* types() const { return types_; }  // one letter an argument
    int argc() const { return argc_; }
    // Argument i of type 'i' or 'f'; only for an argument of that type.
    std::int32_t int32(int i) const;
    float float32(int i) const;
    // Argument i of type 's'; only for an argument of that type.
    const char* string(int i) const;

private:
    const char* path_;
    const char* types_;
    int argc_;
    void* decoded_ = nullptr;  // liblo's message
    const unsigned char* argument_ = nullptr;
};

// Reads one datagram at a time: the packet is checked whole first (liblo's reader trusts
// the sizes inside it), then each message, bundles opened in order, is read by liblo's
// message reader and handed over on arrival: time tags are not waited for. A message of
// one int32 or float32 that liblo's reader would take is read in place, without the four
// copies that reader makes: what a sender of values sends costs no allocation.
class OscDecoder {
public:
    class Handler {
    public:
        virtual void message(const OscMessage& message) = 0;
        // A packet that could not be read; path when it got that far, else nullptr. Said
        // once a packet: the rest of a packet after an unreadable message is not read.
        virtual void malformed(const char* path, const std::string& why) = 0;
        // Around the elements of each bundle, nested ones too (a frame of a stream).
        virtual void bundleStart() {}
        virtual void bundleEnd() {}

    protected:
        ~Handler() = default;
    };
    explicit OscDecoder(Handler& handler) : handler_(handler) {}

    // The bytes are only read. What a handler throws comes out of here.
    void feed(const void* data, std::size_t size);

private:
    bool element(const unsigned char* data, std::size_t size);  // false: said malformed

    Handler& handler_;
};

struct LiveCounts {
    std::uint64_t packets = 0;    // datagrams fed
    std::uint64_t received = 0;   // messages, and malformed packets (each counts one)
    std::uint64_t delivered = 0;
    std::uint64_t rejected = 0;   // received - delivered
    std::uint64_t malformed = 0;  // of rejected
};

// The address by which OSC names a module's input, the same out as in: "/NAME/LABEL"
// with '_' for each space when that label names the input, else "/NAME/NUMBER".
std::string oscAddressOf(JModuleObj& module, const std::string& name, int input);

// "/NAME/INPUT" with one int32 or float32 argument: the value on input INPUT (a
// number, or the input's label with '_' for each space) of module NAME, delivered as
// the session's `send` does; an address of the mapping file, to the input it names. An
// int32 arrives as it is, a float32 is a position scaled to the input's range
// (scaledValue in host/controls/Scale.h). Anything else is counted and said once per address.
class LiveRouter : public OscDecoder::Handler {
public:
    LiveRouter(HostSession& session, std::ostream& err);

    void message(const OscMessage& message) override;
    void malformed(const char* path, const std::string& why) override;
    void packet() { ++counts_.packets; }
    // A packet from a sender: feedback goes back there.
    void packet(const sockaddr* from, socklen_t length);
    // Both outlive the router; nullptr: none.
    void setMappings(Mappings* mappings) { mappings_ = mappings; }
    void setFeedback(OscFeedback* feedback) { feedback_ = feedback; }

    const LiveCounts& counts() const { return counts_; }

    // Distinct addresses said on the error stream before the rest are only counted.
    static constexpr std::size_t reportLimit = 256;

private:
    void reject(const std::string& address, const std::string& why);
    // "/MODULE/pose:POSE": the pose recalled, over the seconds of its one argument if it has one.
    void recallPose(const OscMessage& message, const std::string& address, const std::string& name,
                    const std::string& pose);
    int inputOf(const std::string& moduleName, const std::string& input, std::string* why);

    void deliver(const std::string_view path, char form, HostSession::Input& target, ValueRange range, int value);

    HostSession& session_;
    std::ostream& err_;
    Mappings* mappings_ = nullptr;
    OscFeedback* feedback_ = nullptr;
    InputTable inputs_{session_};  // addresses delivered to before
    LiveCounts counts_;
    std::unordered_set<std::string> reported_;
    bool limitSaid_ = false;
};
