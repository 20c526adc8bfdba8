// The limits every libwebsockets server of ours keeps before it reads a request (the web
// panel, OSCQuery), so that no client (a stranger on the network before any token is
// checked, or a slow one) can lock the stage out: connections past the counts are closed
// as they are accepted, and a request head that has not come whole in time, or a
// connection left idle, is closed too.
// Threads: the server's I/O thread (the counts: any thread).
#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

// Every connection may hold a request head at once (the header pool is as large as
// inAll), so slow clients only cost their own connections until the deadline sheds them.
// The defaults leave a stage's tablets and phones room to spare: a browser opens about six
// connections to a panel and one WebSocket for each page.
struct PanelLimits {
    int perAddress = 128;        // connections open at once from one client address
    int inAll = 512;             // in all (at most half the process's file descriptors)
    int headSeconds = 5;         // for a request head to come whole, from the connection on
    int httpIdleSeconds = 5;     // an HTTP connection kept open between requests
    int socketIdleSeconds = 60;  // a silent WebSocket is pinged at half of this, closed at all
};

// The connections of one server, counted by client address and timed, as PanelLimits
// says. The server's callback hands it the calls named beside each member.
class LwsConnections {
public:
    explicit LwsConnections(const PanelLimits& limits);  // inAll kept to half the descriptors
    // In lwsServe's adjust: the limits lws keeps itself (the counts are ours, as this
    // build of lws has none by peer). The context must not outlive this.
    void adjust(lws_context_creation_info& info);
    // LWS_CALLBACK_FILTER_NETWORK_CONNECTION: true when the connection is to be closed;
    // said gets the words the first time one is (else it is left as it is).
    bool shed(const lws_filter_network_conn_args& args, std::string* said);
    // LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED: the head's deadline starts.
    void connected(lws* wsi);
    // A request head came whole (LWS_CALLBACK_FILTER_HTTP_CONNECTION, HTTP, an upgrade).
    void headed(lws* wsi);
    // LWS_CALLBACK_WSI_DESTROY; said as for shed, when it was closed for a slow head.
    void gone(lws* wsi, std::string* said);

    std::uint64_t shedBusy() const { return shedBusy_; }  // closed as accepted: past a count
    std::uint64_t shedSlow() const { return shedSlow_; }  // closed before their head came whole

private:
    // Each connection accepted, by its socket until lws makes its wsi, then by the wsi:
    // its client's address, when it came, and whether a request head came whole.
    struct Connection {
        std::string address;
        std::chrono::steady_clock::time_point since;
        bool headed = false;
    };
    void release(const std::string& address);

    PanelLimits limits_;
    lws_retry_bo_t idle_{};
    std::unordered_map<int, Connection> accepted_;
    std::unordered_map<lws*, Connection> connections_;
    std::unordered_map<std::string, int> perAddress_;
    bool saidBusy_ = false, saidSlow_ = false;
    std::atomic<std::uint64_t> shedBusy_{0}, shedSlow_{0};
};
