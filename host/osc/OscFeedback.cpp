/*
 * Stores the last value of each followed input, with the sender it came from and the addresses
 * senders used for it, and turns that into OSC messages at the next flush. For each packet, from
 * picks the current sender, delivering records its route and marks it as the origin, and values
 * told before delivered are credited to it. Peers, routes and slots refer to one another by index
 * into vectors that only grow, so an index stays good where a pointer may not.
 */
#include "host/osc/OscFeedback.h"

#include "host/controls/Mapping.h"
#include "host/core/Listen.h"
#include "host/core/Say.h"
#include "host/osc/LiveOsc.h"

#include <lo/lo.h>

#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <ostream>

namespace {

// Compares the raw socket address, port included, so two programs on one machine that send from
// different ports are two peers.
bool sameAddress(const sockaddr_storage& a, socklen_t aLength, const sockaddr* b, socklen_t bLength) {
    return aLength == bLength && std::memcmp(&a, b, aLength) == 0;
}

}  // namespace

OscFeedback::Destination OscFeedback::destination(const std::string& hostPort, int family) {
    // The last colon splits off the port, so the colons of a bracketed IPv6 host stay in the host:
    // "[HOST]:9000" gives "[HOST]" and "9000".
    const std::size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size())
        throw LiveError("--osc-send " + printableAddress(hostPort) + ": give HOST:PORT");
    std::string host = hostPort.substr(0, colon);
    const std::string port = hostPort.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The end check refuses trailing text such as "90x", which from_chars alone would read as 90.
    if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
        throw LiveError("--osc-send " + printableAddress(hostPort) + ": the port is a number from 1 to 65535");
    addrinfo hints{};
    // A socket sends only to addresses of its own family, so the lookup is held to that one.
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0 || !found)
        throw LiveError("--osc-send " + printableAddress(hostPort) + ": no " +
                        (family == AF_INET6 ? "IPv6" : "IPv4") + " address (" + gai_strerror(status) +
                        "); the OSC socket, which sends, listens on " + (family == AF_INET6 ? "IPv6" : "IPv4"));
    Destination d;
    std::memcpy(&d.address, found->ai_addr, found->ai_addrlen);
    d.length = found->ai_addrlen;
    d.text = hostPort;
    freeaddrinfo(found);
    return d;
}

OscFeedback::OscFeedback(HostSession& session, UdpListener& socket, std::vector<Destination> fixed,
                         Mappings* mappings, std::ostream& err)
    : session_(session), socket_(socket), fixed_(std::move(fixed)), mappings_(mappings), err_(err),
      listening_(std::make_unique<ValueListening>(
          session, [this](const std::string& module, int input, int value) { told(module, input, value); })) {}

// Defined here because the header only forward-declares ValueListening, which unique_ptr must see
// whole to delete.
OscFeedback::~OscFeedback() = default;

// Finds or adds the sender and returns its index in peers_; -1 means no usable address or a full
// table.
int OscFeedback::peerOf(const sockaddr* address, socklen_t length) {
    if (!address || length == 0 || length > sizeof(sockaddr_storage)) return -1;
    for (std::size_t i = 0; i < peers_.size(); ++i)
        if (sameAddress(peers_[i].address, peers_[i].length, address, length)) return static_cast<int>(i);
    if (peers_.size() >= mostPeers) {
        sayOnce(peersSaid_, "more than " + std::to_string(mostPeers) +
                                " senders seen; the ones after them get no feedback (--osc-send gives it anywhere)");
        return -1;
    }
    Peer p;
    std::memcpy(&p.address, address, length);
    p.length = length;
    peers_.push_back(p);
    return static_cast<int>(peers_.size() - 1);
}

void OscFeedback::from(const sockaddr* address, socklen_t length) { current_ = peerOf(address, length); }

// The returned pointer holds only until another slot is made, since slots_ may then move.
OscFeedback::Slot* OscFeedback::slot(const std::string& module, int input, bool make) {
    key_.assign(module);
    // The zero byte keeps name and number apart: without it, module "a1" input 2 and module "a"
    // input 12 would both be "a12".
    key_ += '\0';
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, input).ptr;
    key_.append(digits, end);
    if (const auto found = slotIndex_.find(std::string_view(key_)); found != slotIndex_.end())
        return &slots_[static_cast<std::size_t>(found->second)];
    if (!make) return nullptr;
    Slot s;
    s.module = module;
    s.input = input;
    slots_.push_back(std::move(s));
    slotIndex_.emplace(key_, static_cast<int>(slots_.size() - 1));
    return &slots_.back();
}

void OscFeedback::delivering(std::string_view path, char form, ValueRange range, const HostSession::Input& input) {
    // Set before any early return, so a sender whose route is refused is still known as the
    // value's origin.
    origin_ = current_;
    if (current_ < 0) return;
    Slot* s = slot(input.module(), input.index(), true);
    for (const int r : s->routes) {
        Route& route = routes_[static_cast<std::size_t>(r)];
        if (route.peer == current_ && route.path == path) {
            route.form = form;  // the form it used last
            route.range = range;
            return;
        }
    }
    if (routes_.size() >= mostRoutes) {
        sayOnce(routesSaid_, "more than " + std::to_string(mostRoutes) +
                                 " addresses of senders followed; later ones get no feedback");
        return;
    }
    routes_.push_back(Route{current_, std::string(path), form, range});
    s->routes.push_back(static_cast<int>(routes_.size() - 1));
}

// Without this, a later value from elsewhere would be credited to the last sender, who would then
// not be told of it.
void OscFeedback::delivered() { origin_ = -1; }

void OscFeedback::told(const std::string& module, int input, int value) {
    // With fixed destinations every input needs a slot; otherwise only those a sender has
    // addressed have one.
    Slot* s = slot(module, input, !fixed_.empty());
    if (!s) return;  // nobody follows this input
    s->value = value;
    // Value and origin are replaced together: if A gives 10 and then B gives 20 before a flush, A
    // is sent 20 and B nothing.
    s->origin = origin_;
    if (!s->pending) {
        s->pending = true;
        pending_.push_back(static_cast<int>(s - slots_.data()));
    }
}

void OscFeedback::send(const sockaddr* to, socklen_t length, const std::string& path, char form, ValueRange range,
                       int value) {
    lo_message m = lo_message_new();
    if (form == 'f')
        lo_message_add_float(m, static_cast<float>(positionOf(value, range)));
    else
        lo_message_add_int32(m, value);
    // liblo gives the serialised size first, so the reused buffer is large enough before it is
    // written.
    std::size_t size = lo_message_length(m, path.c_str());
    packet_.resize(size);
    lo_message_serialise(m, path.c_str(), packet_.data(), &size);
    lo_message_free(m);
    if (socket_.sendTo(packet_.data(), size, to, length)) {
        ++counts_.sent;
    } else {
        ++counts_.failed;
        sayOnce(failSaid_, "feedback to a controller could not be sent (" + std::string(std::strerror(errno)) +
                               "); later failures are counted");
    }
}

void OscFeedback::flush() {
    for (const int index : pending_) {
        Slot& s = slots_[static_cast<std::size_t>(index)];
        s.pending = false;
        // An origin of -1 equals no route's peer, so a value that came from no known sender goes
        // to every route.
        for (const int r : s.routes) {
            const Route& route = routes_[static_cast<std::size_t>(r)];
            if (route.peer == s.origin) continue;  // never back to the value's own sender
            const Peer& peer = peers_[static_cast<std::size_t>(route.peer)];
            send(reinterpret_cast<const sockaddr*>(&peer.address), peer.length, route.path, route.form, route.range,
                 s.value);
        }
        if (fixed_.empty()) continue;
        JModuleObj* module = session_.network().module(s.module);
        // The module is looked up again because it may have gone, or have fewer inputs, since the
        // value was queued.
        if (!module || s.input >= module->inputCount) continue;
        const std::string canonical = oscAddressOf(*module, s.module, s.input);
        for (const Destination& d : fixed_) {
            if (s.origin >= 0) {
                const Peer& origin = peers_[static_cast<std::size_t>(s.origin)];
                // A fixed destination that is itself the origin is skipped for the mapped
                // addresses too.
                if (sameAddress(d.address, d.length, reinterpret_cast<const sockaddr*>(&origin.address),
                                origin.length))
                    continue;
            }
            const auto* to = reinterpret_cast<const sockaddr*>(&d.address);
            // The range is left empty because the 'i' form sends the value unscaled.
            send(to, d.length, canonical, 'i', {}, s.value);
            if (mappings_)
                mappings_->eachTo(s.module, s.input, [&](const Mapping& m, ValueRange range) {
                    if (m.source.kind == ControlSource::Kind::osc) send(to, d.length, m.source.address, 'f', range, s.value);
                });
        }
    }
    pending_.clear();
}

void OscFeedback::sayOnce(bool& said, const std::string& what) {
    if (said) return;
    said = true;
    say(err_, "live") << what << std::endl;
}
