/*
 * Counts a server's connections by client address and in all, and sheds those past the limits or
 * too slow with their request head. An accepted connection is entered by shed() under its socket,
 * moves to its wsi in connected(), is marked by headed(), and leaves through gone(), which gives
 * its place back. The maps have no lock, so these calls belong on one thread; only the shed
 * counters are atomic.
 */
#include "host/panel/LwsLimits.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>

// The soft limit on descriptors caps inAll: with 256 allowed, the default 512 becomes 128. A limit
// that can't be read, or an unlimited one, leaves inAll as given.
LwsConnections::LwsConnections(const PanelLimits& limits) : limits_(limits) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limits_.inAll = std::max(1, std::min<int>(limits_.inAll, static_cast<int>(files.rlim_cur / 2)));
}

void LwsConnections::adjust(lws_context_creation_info& info) {
    info.keepalive_timeout = limits_.httpIdleSeconds;
    info.timeout_secs_ah_idle = static_cast<unsigned>(limits_.headSeconds);
    // The ping comes at half the idle time and the hangup at the whole: 60 gives 30 and 60. The
    // lower bound keeps an idle time of 1 from rounding down to 0.
    idle_.secs_since_valid_ping = static_cast<std::uint16_t>(std::max(1, limits_.socketIdleSeconds / 2));
    idle_.secs_since_valid_hangup = static_cast<std::uint16_t>(limits_.socketIdleSeconds);
    info.retry_and_idle_policy = &idle_;
    info.max_http_header_pool = static_cast<unsigned short>(std::clamp(limits_.inAll, 1, 1024));
}

bool LwsConnections::shed(const lws_filter_network_conn_args& args, std::string* said) {
    char name[INET6_ADDRSTRLEN] = "";
    const auto* any = reinterpret_cast<const sockaddr*>(&args.cli_addr);
    if (any->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(any)->sin_addr, name, sizeof name);
    else if (any->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(any)->sin6_addr, name, sizeof name);
    const std::string address = name;
    const int open = static_cast<int>(accepted_.size() + connections_.size());
    const int fromThere = perAddress_[address];
    if (open >= limits_.inAll || fromThere >= limits_.perAddress) {
        // The lookup above made an entry of 0 for a new address; it is taken out again, so that
        // shed clients don't grow the map.
        if (fromThere == 0) perAddress_.erase(address);
        shedBusy_++;
        // Said once a run; the summary counts them all.
        if (!saidBusy_) {
            saidBusy_ = true;
            *said = open >= limits_.inAll
                        ? "connections shed: more than " + std::to_string(limits_.inAll) + " open at once"
                        : "connections from " + address + " shed: more than " + std::to_string(limits_.perAddress) +
                              " at once from one address";
        }
        return true;  // closed before anything is read
    }
    perAddress_[address]++;
    accepted_[args.accept_fd] = {address, std::chrono::steady_clock::now(), false};
    return false;
}

void LwsConnections::connected(lws* wsi) {
    auto at = accepted_.find(lws_get_socket_fd(wsi));
    if (at == accepted_.end()) return;
    connections_[wsi] = std::move(at->second);
    accepted_.erase(at);
    // The request head's deadline, from the connection on: bytes trickling in don't move it.
    lws_set_timeout(wsi, PENDING_TIMEOUT_HOLDING_AH, limits_.headSeconds);
}

void LwsConnections::headed(lws* wsi) {
    auto at = connections_.find(wsi);
    if (at != connections_.end()) at->second.headed = true;
}

void LwsConnections::release(const std::string& address) {
    if (--perAddress_[address] <= 0) perAddress_.erase(address);
}

void LwsConnections::gone(lws* wsi, std::string* said) {
    auto at = connections_.find(wsi);
    if (at == connections_.end()) {
        // One lws never made a wsi for keeps its socket's entry: look it up by the socket.
        auto pending = accepted_.find(lws_get_socket_fd(wsi));
        if (pending == accepted_.end()) return;
        release(pending->second.address);
        accepted_.erase(pending);
        return;
    }
    const Connection gone = std::move(at->second);
    connections_.erase(at);
    release(gone.address);
    if (gone.headed) return;
    const double lived = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone.since).count();
    // Half a second of slack: with a deadline of 5 s, a connection without a head gone after 4.4 s
    // left by itself, and one gone after 4.6 s counts as shed.
    if (lived + 0.5 < limits_.headSeconds) return;  // it went of itself
    shedSlow_++;
    if (!saidSlow_) {
        saidSlow_ = true;
        *said = "connections shed: a request head from " + gone.address + " did not come whole in " +
                std::to_string(limits_.headSeconds) + " s";
    }
}
