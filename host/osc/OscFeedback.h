// Feedback: every value a figure takes, whatever gave it (an OSC sender, the panel, a
// take, a MIDI control), sent back to the OSC controllers that drive it, so motorised
// faders and on-screen controls stay with the figure. It goes to each sender seen, at
// the address that sender used and in its form (a float fader gets its position back,
// by the same rule that scaled it), and to the fixed destinations of --osc-send (as
// "/MODULE/INPUT" int32, and each OSC address the mapping file gives that input, as a
// float). At most one message an input a flush (the run flushes once a frame: the last
// value counts), never to the sender of that value itself.
// Threads: every call on the host thread.
#pragma once

#include "host/controls/Scale.h"
#include "host/core/Host.h"

#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Mappings;
class UdpListener;
class ValueListening;

class OscFeedback {
public:
    struct Destination {
        sockaddr_storage address{};
        socklen_t length = 0;
        std::string text;  // as given: "HOST:PORT"
    };
    // "HOST:PORT" (an IPv6 host in brackets) as an address of the family given; throws
    // LiveError saying why not.
    static Destination destination(const std::string& hostPort, int family);

    // Follows the session's values from now on; the socket sends (so a reply comes from
    // the port the controller sends to). mappings: nullptr when none.
    OscFeedback(HostSession& session, UdpListener& socket, std::vector<Destination> fixed, Mappings* mappings,
                std::ostream& err);
    ~OscFeedback();
    OscFeedback(const OscFeedback&) = delete;
    OscFeedback& operator=(const OscFeedback&) = delete;

    // The router's calls: where the packet read now came from; a value of it about to be
    // delivered to input, which the sender named by path, in form ('i' or 'f', the range
    // its float was scaled to); and that delivery done.
    void from(const sockaddr* address, socklen_t length);
    void delivering(std::string_view path, char form, ValueRange range, const HostSession::Input& input);
    void delivered();

    bool pending() const { return !pending_.empty(); }
    // Sends the last value of each input that changed since the last flush.
    void flush();

    struct Counts {
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;  // could not be sent (said once)
    };
    const Counts& counts() const { return counts_; }

    static constexpr std::size_t mostPeers = 64;     // senders given feedback; later ones are not
    static constexpr std::size_t mostRoutes = 4096;  // addresses of senders followed

private:
    struct Peer {
        sockaddr_storage address{};
        socklen_t length = 0;
    };
    struct Route {
        int peer;
        std::string path;
        char form;
        ValueRange range;
    };
    struct Slot {
        std::string module;
        int input = 0;
        int value = 0;
        int origin = -1;  // the peer that gave the value, or -1
        bool pending = false;
        std::vector<int> routes;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    void told(const std::string& module, int input, int value);
    Slot* slot(const std::string& module, int input, bool make);
    int peerOf(const sockaddr* address, socklen_t length);
    void send(const sockaddr* to, socklen_t length, const std::string& path, char form, ValueRange range, int value);
    void sayOnce(bool& said, const std::string& what);

    HostSession& session_;
    UdpListener& socket_;
    const std::vector<Destination> fixed_;
    Mappings* mappings_;
    std::ostream& err_;
    std::vector<Peer> peers_;
    std::vector<Route> routes_;
    std::vector<Slot> slots_;
    std::unordered_map<std::string, int, Hash, std::equal_to<>> slotIndex_;
    std::string key_;  // the slot's key, made here so it keeps its room
    std::vector<int> pending_;
    int current_ = -1;  // the peer of the packet being read
    int origin_ = -1;   // the peer whose value is being delivered
    std::vector<unsigned char> packet_;
    Counts counts_;
    bool peersSaid_ = false, routesSaid_ = false, failSaid_ = false;
    std::unique_ptr<ValueListening> listening_;
};
