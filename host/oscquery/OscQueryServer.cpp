/*
 * Serves a published JSON tree over HTTP and streams values over WebSocket, all on one
 * libwebsockets service thread. The host thread hands in trees and values under mutex_ and wakes
 * the service thread, whose onWake deals them out to the clients that listen. In the other
 * direction, binary messages from clients queue in inbox_, and an eventfd tells the host thread to
 * call takeReceived. Connections, replies and each client's queues belong to the library's
 * callbacks alone and take no lock.
 */
#include "host/oscquery/OscQueryServer.h"

#include "host/core/Listen.h"
#include "host/oscquery/OscQuery.h"
#include "host/panel/LwsLimits.h"
#include "host/panel/LwsServe.h"
#include "host/panel/WebPanel.h"

#include <libwebsockets.h>
#include <lo/lo.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t maxMessage = 4096;   // a WebSocket command, at most
constexpr std::size_t maxListened = 4096;  // addresses one client may listen to

// The attributes a node may have, as the proposal names them.
const std::set<std::string>& attributes() {
    // HOST_INFO is not among these: onHttp answers it before it looks here.
    static const std::set<std::string> names = {"FULL_PATH", "CONTENTS", "TYPE",     "ACCESS",  "RANGE",
                                                "DESCRIPTION", "VALUE",  "TAGS",     "CLIPMODE", "UNIT",
                                                "CRITICAL",  "EXTENDED_TYPE", "OVERLOADS"};
    return names;
}

// A node as a client reads its shape: without the values, which change on their own.
nlohmann::json shapeOf(const nlohmann::json& node) {
    // VALUE is removed at every depth, so {"TYPE":"i","VALUE":[5]} and the same node with [6] have
    // equal shapes, and a new tree that differs only in its values announces no change.
    if (!node.is_object()) return node;
    nlohmann::json shape = nlohmann::json::object();
    for (const auto& [key, child] : node.items())
        if (key != "VALUE" && key != "CONTENTS") shape[key] = child;
    if (node.contains("CONTENTS") && node["CONTENTS"].is_object()) {
        nlohmann::json contents = nlohmann::json::object();
        for (const auto& [key, child] : node["CONTENTS"].items()) contents[key] = shapeOf(child);
        shape["CONTENTS"] = std::move(contents);
    }
    return shape;
}

// The addresses a client is told have changed between two trees: "/" when modules came
// or went, else each module whose nodes differ.
std::vector<std::string> changedPaths(const nlohmann::json& before, const nlohmann::json& after) {
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& was = before.is_object() && before.contains("CONTENTS") ? before["CONTENTS"] : none;
    const nlohmann::json& is = after.is_object() && after.contains("CONTENTS") ? after["CONTENTS"] : none;
    // Equal sizes, with each new name found among the old ones, mean the same set of modules. From
    // {a, b} to {a, c} the sizes agree but c is not found, so the answer is "/".
    if (was.size() != is.size()) return {"/"};
    std::vector<std::string> paths;
    for (const auto& [name, node] : is.items()) {
        if (!was.contains(name)) return {"/"};
        if (shapeOf(was[name]) != shapeOf(node))
            paths.push_back(node.value("FULL_PATH", "/" + name));
    }
    return paths;
}

}  // namespace

class OscQueryServer::Impl {
public:
    explicit Impl(const OscQueryOptions& options);
    ~Impl();

    // Guards what the two threads share: tree_, nodes_, outbox_, notices_, inbox_, said_ and
    // published_. It is not recursive, so say() must not be called with it held.
    std::mutex mutex_;
    nlohmann::json tree_;
    // These pointers lead into tree_ and are void as soon as another tree takes its place;
    // publishNamespace rebuilds them under the same lock.
    std::unordered_map<std::string, nlohmann::json*> nodes_;  // address -> its node in tree_
    // Keyed by address, so a value not yet collected is replaced by a newer one and the map can't
    // grow beyond the number of addresses.
    std::map<std::string, Value> outbox_;                     // values for the listeners
    std::vector<std::string> notices_;                        // PATH_CHANGED for every client
    std::vector<Received> inbox_;                             // OSC from clients, for the host thread
    std::vector<std::string> said_;                           // what was shed, said once a kind
    bool published_ = false;                                  // a tree was published before
    int wakeFd_ = -1;                                         // readable while inbox_ holds any

    // Set in the constructor before the thread starts and not changed after, so both threads read
    // these, loopback_ and port_ without the lock.
    std::string host_, token_, hostInfo_;
    bool loopback_ = true;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // Atomic because the service thread counts while the public getters may read from another
    // thread, without the mutex.
    std::atomic<std::uint64_t> streamed_{0}, refused_{0}, received_{0}, dropped_{0};
    std::atomic<int> listeners_{0};
    LwsConnections connections_;  // the panel's limits, before a request is read
    lws_context* context_ = nullptr;
    std::thread io_;

    void index(nlohmann::json& node);
    void say(std::string words) {
        if (words.empty()) return;
        std::lock_guard lock(mutex_);
        said_.push_back(std::move(words));
    }

private:
    // One WebSocket connection's state. pending holds at most one value per address, the newest;
    // rx gathers the pieces of a message until it is whole.
    struct Client {
        ClientId id = 0;
        std::set<std::string> listening;
        std::map<std::string, int> pending;
        std::deque<std::string> notices;  // text messages, sent before the values
        std::string rx;
        bool rxTooLarge = false;
    };
    // A body waiting for its connection to become writable; the headers have already gone out by
    // then.
    struct Reply {
        int status = 0;
        std::string body;
    };
    std::unordered_map<lws*, Client> clients_;
    ClientId lastClient_ = 0;
    std::unordered_map<lws*, Reply> replies_;
    // The second entry stays zeroed: it marks the end of the list for libwebsockets.
    lws_protocols protocols_[2]{};

    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length);
    int check(lws* wsi, std::string* why);
    int onHttp(lws* wsi, const std::string& path);
    int answer(lws* wsi, int status, std::string body);
    int onHttpWriteable(lws* wsi);
    void onCommand(lws* wsi, Client& client, const std::string& text);
    void onPacket(const Client& client, const std::string& bytes);
    int onClientWriteable(lws* wsi);
    void onWake();
};

OscQueryServer::Impl::Impl(const OscQueryOptions& options)
    : host_(options.host), token_(options.token), loopback_(isLoopbackHost(options.host)),
      connections_(options.limits) {
    if (options.port < 0 || options.port > 65535) throw LiveError("--oscquery takes a port from 0 to 65535");
    // Anyone on the network could listen to the figures: not without a token.
    if (!loopback_ && token_.empty()) token_ = newToken();
    // Non-blocking, so that takeReceived returns at once when nothing has come in.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw LiveError(std::string("--oscquery: can't make its queue: ") + std::strerror(errno));
    protocols_[0].name = "oscquery";
    protocols_[0].callback = &Impl::callback;
    protocols_[0].rx_buffer_size = maxMessage;
    context_ = lwsServe({host_, options.port, protocols_, this, "", ""},
                        [this](lws_context_creation_info& info) { connections_.adjust(info); });
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here
    // by hand.
    if (!context_) {
        close(wakeFd_);
        throw LiveError("can't listen for OSCQuery on " + host_ + ":" + std::to_string(options.port) +
                        " (in use, or not an address of this machine?)");
    }
    // Asked back from the library, since port 0 lets the system choose one; url() and HOST_INFO
    // need the real number.
    port_ = lws_get_vhost_listen_port(lws_get_vhost_by_name(context_, "default"));
    hostInfo_ = nlohmann::json{{"NAME", "marionette-host live"},
                               {"OSC_IP", options.oscHost},
                               {"OSC_PORT", options.oscPort},
                               {"OSC_TRANSPORT", "UDP"},
                               {"WS_PORT", port_},
                               {"EXTENSIONS",
                                {{"ACCESS", true}, {"VALUE", true}, {"RANGE", true}, {"DESCRIPTION", true},
                                 {"TAGS", false}, {"EXTENDED_TYPE", false}, {"UNIT", false}, {"CRITICAL", false},
                                 {"CLIPMODE", false}, {"LISTEN", true}, {"PATH_CHANGED", true},
                                 {"PATH_RENAMED", false}, {"PATH_ADDED", false}, {"PATH_REMOVED", false}}}}
                    .dump();
    // Started last: callbacks may run from here on, and they read the members set above.
    io_ = std::thread([this] {
        while (!stopping_)
            if (lws_service(context_, 0) < 0) break;
    });
}

OscQueryServer::Impl::~Impl() {
    // The flag is set before the wake, so the woken loop sees it and ends. Only after the join may
    // the context be destroyed, and the callbacks that this sets off still find the maps, since
    // members outlive the destructor's body.
    stopping_ = true;
    lws_cancel_service(context_);
    io_.join();
    lws_context_destroy(context_);
    close(wakeFd_);
}

void OscQueryServer::Impl::index(nlohmann::json& node) {
    // Recurses through the whole tree and records where each node lies. The caller holds mutex_
    // and has put the tree in its final place, or the recorded pointers would lead elsewhere.
    if (node.contains("FULL_PATH") && node["FULL_PATH"].is_string()) nodes_[node["FULL_PATH"].get<std::string>()] = &node;
    if (node.contains("CONTENTS"))
        for (auto& [name, child] : node["CONTENTS"].items()) index(child);
}

int OscQueryServer::Impl::callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length) {
    // The library calls a plain function, so the object comes back through the context's user
    // pointer. A nonzero result from a case makes the library refuse or close the connection.
    auto* self = static_cast<Impl*>(lws_context_user(lws_get_context(wsi)));
    // Nothing may unwind through the library: what can't be done closes that connection.
    try {
        switch (reason) {
            case LWS_CALLBACK_FILTER_NETWORK_CONNECTION: {
                std::string said;
                const bool shed = self->connections_.shed(*static_cast<const lws_filter_network_conn_args*>(user), &said);
                self->say(std::move(said));
                return shed ? 1 : 0;
            }
            case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED: self->connections_.connected(wsi); return 0;
            case LWS_CALLBACK_FILTER_HTTP_CONNECTION: self->connections_.headed(wsi); return 0;
            case LWS_CALLBACK_WSI_DESTROY: {
                std::string said;
                self->connections_.gone(wsi, &said);
                self->say(std::move(said));
                return lws_callback_http_dummy(wsi, reason, nullptr, in, length);
            }
            case LWS_CALLBACK_HTTP:
                self->connections_.headed(wsi);
                return self->onHttp(wsi, in ? static_cast<const char*>(in) : "/");
            case LWS_CALLBACK_HTTP_WRITEABLE: return self->onHttpWriteable(wsi);
            // A connection can end before its body was sent. Its entry must go then, or it would
            // stay behind under a pointer that a later connection may get again.
            case LWS_CALLBACK_CLOSED_HTTP:
            case LWS_CALLBACK_HTTP_DROP_PROTOCOL: self->replies_.erase(wsi); return 0;
            // The upgrade passes the same check as a plain request, before any WebSocket exists; a
            // nonzero status is sent as the answer and the handshake is given up.
            case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
                self->connections_.headed(wsi);
                std::string why;
                if (const int status = self->check(wsi, &why)) {
                    lws_return_http_status(wsi, static_cast<unsigned int>(status), why.c_str());
                    return 1;
                }
                return 0;
            }
            case LWS_CALLBACK_ESTABLISHED:
                // Counting up first makes the ids start at 1, so no client ever has id 0.
                self->clients_[wsi].id = ++self->lastClient_;
                self->listeners_++;
                return 0;
            case LWS_CALLBACK_CLOSED:
                // Lowered only if an entry was there, so that the count stays in step with
                // clients_.
                if (self->clients_.erase(wsi)) self->listeners_--;
                return 0;
            case LWS_CALLBACK_RECEIVE: {
                auto at = self->clients_.find(wsi);
                if (at == self->clients_.end()) return -1;
                Client& client = at->second;
                if (lws_is_first_fragment(wsi)) {
                    client.rx.clear();
                    client.rxTooLarge = false;
                }
                // A message may arrive in pieces. After 4000 bytes, 200 more would make 4200,
                // above 4096: the buffer is emptied and the flag set. The flag then keeps later
                // pieces out, though they would fit the emptied buffer, so the tail of a message
                // is not taken for a whole one.
                if (client.rx.size() + length > maxMessage) {
                    client.rxTooLarge = true;
                    client.rx.clear();
                } else if (!client.rxTooLarge) {
                    client.rx.append(static_cast<const char*>(in), length);
                }
                // Both tests are needed: the last frame of a message may itself be delivered in
                // parts.
                if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
                if (lws_frame_is_binary(wsi)) {
                    if (client.rxTooLarge) self->dropped_++;
                    else self->onPacket(client, client.rx);
                } else if (!client.rxTooLarge) {
                    self->onCommand(wsi, client, client.rx);
                }
                client.rx.clear();
                return 0;
            }
            case LWS_CALLBACK_SERVER_WRITEABLE: return self->onClientWriteable(wsi);
            case LWS_CALLBACK_EVENT_WAIT_CANCELLED: self->onWake(); return 0;
            default: return lws_callback_http_dummy(wsi, reason, nullptr, in, length);
        }
    } catch (const std::exception&) {
        return -1;
    }
}

int OscQueryServer::Impl::check(lws* wsi, std::string* why) {
    // Gives 0 when access is granted, else the HTTP status to answer with, and the reason in why.
    // Plain requests and upgrades both come through here, so refused_ counts both.
    const int status = lwsCheckAccess(wsi, {loopback_, false, token_, "this OSCQuery server"}, why);
    if (status) refused_++;
    return status;
}

// Sends the headers at once and leaves the body in replies_ for onHttpWriteable, because the
// library wants a body written only when the connection can take it.
int OscQueryServer::Impl::answer(lws* wsi, int status, std::string body) {
    Reply& reply = replies_[wsi];
    reply.status = status;
    reply.body = std::move(body);
    std::vector<unsigned char> buffer(LWS_PRE + 1024);
    // libwebsockets puts its own framing in front of the data it is given, so LWS_PRE bytes must
    // be free before each start pointer passed to a write.
    unsigned char* start = buffer.data() + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer.data() + buffer.size() - 1;
    if (lws_add_http_common_headers(wsi, static_cast<unsigned int>(status), "application/json", reply.body.size(), &p,
                                    end) ||
        lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("cache-control:"),
                                    reinterpret_cast<const unsigned char*>("no-store"), 8, &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    // With no body there is nothing to wait for, as with the 204 from onHttp, so the exchange ends
    // here.
    if (reply.body.empty()) {
        replies_.erase(wsi);
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    lws_callback_on_writable(wsi);
    return 0;
}

int OscQueryServer::Impl::onHttp(lws* wsi, const std::string& path) {
    std::string why;
    if (const int status = check(wsi, &why)) return answer(wsi, status, nlohmann::json{{"error", why}}.dump());
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0)
        return answer(wsi, 405, R"({"error":"only GET"})");
    // The query: an attribute's name, or HOST_INFO (a token=... beside it is the check's).
    std::string attribute;
    char fragment[256];
    // The fragments are the parts between the ampersands. For "?token=abc&VALUE" the first holds
    // '=' and is passed over, and the second becomes the attribute.
    for (int i = 0; lws_hdr_copy_fragment(wsi, fragment, sizeof fragment, WSI_TOKEN_HTTP_URI_ARGS, i) > 0; ++i)
        if (!std::strchr(fragment, '=')) {
            attribute = fragment;
            break;
        }
    if (attribute == "HOST_INFO") return answer(wsi, 200, hostInfo_);
    // The name comes from the client and may not be UTF-8; the replace handler keeps dump from
    // throwing on it.
    if (!attribute.empty() && !attributes().count(attribute))
        return answer(wsi, 400, nlohmann::json{{"error", "no attribute named " + attribute}}.dump(
                                    -1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::string body;
    int status = 200;
    {
        // Held until the node has been written out as text, since the host thread may replace the
        // tree or a value at any time. The sending comes after the lock is released.
        std::lock_guard lock(mutex_);
        // "/fig/" is looked up as "/fig", while "/" alone stays as it is.
        const std::string key = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        const auto at = nodes_.find(key);
        if (at == nodes_.end()) {
            status = 404;
        } else if (attribute.empty()) {
            body = at->second->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else if (!at->second->contains(attribute)) {
            status = 204;  // an attribute this node does not have
        } else {
            body = nlohmann::json{{attribute, (*at->second)[attribute]}}.dump(-1, ' ', false,
                                                                              nlohmann::json::error_handler_t::replace);
        }
    }
    if (status == 404) body = R"({"error":"no such address"})";
    return answer(wsi, status, std::move(body));
}

int OscQueryServer::Impl::onHttpWriteable(lws* wsi) {
    auto at = replies_.find(wsi);
    if (at == replies_.end()) return 0;
    std::vector<unsigned char> buffer(LWS_PRE + at->second.body.size());
    std::memcpy(buffer.data() + LWS_PRE, at->second.body.data(), at->second.body.size());
    // The size is kept aside because the next line erases the entry that holds the body; the bytes
    // themselves are already copied.
    const int size = static_cast<int>(at->second.body.size());
    replies_.erase(at);
    if (lws_write(wsi, buffer.data() + LWS_PRE, static_cast<std::size_t>(size), LWS_WRITE_HTTP_FINAL) != size) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// {"COMMAND": "LISTEN" or "IGNORE", "DATA": ADDRESS}; anything else is let go.
void OscQueryServer::Impl::onCommand(lws*, Client& client, const std::string& text) {
    // With exceptions turned off, bad JSON gives a discarded value that is not an object, so the
    // next test drops it too.
    const nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
    if (!command.is_object() || !command.contains("COMMAND") || !command["COMMAND"].is_string() ||
        !command.contains("DATA") || !command["DATA"].is_string())
        return;
    const std::string what = command["COMMAND"].get<std::string>();
    const std::string address = command["DATA"].get<std::string>();
    if (what == "IGNORE") {
        // Only the callbacks use a client's sets, so no lock is needed here. The pending value
        // goes as well, or it would still be sent after the IGNORE.
        client.listening.erase(address);
        client.pending.erase(address);
        return;
    }
    if (what != "LISTEN" || client.listening.size() >= maxListened) return;
    // The lock is for nodes_: an address is accepted only if the current tree has it. Asking twice
    // changes nothing, since listening is a set.
    std::lock_guard lock(mutex_);
    if (nodes_.count(address)) client.listening.insert(address);
}

// OSC from a client, as the OSC port would take it: the host thread reads and delivers it.
void OscQueryServer::Impl::onPacket(const Client& client, const std::string& bytes) {
    // Counted before the queue is tested, so a packet that finds the inbox full adds to both
    // received_ and dropped_.
    received_++;
    {
        std::lock_guard lock(mutex_);
        if (inbox_.size() >= maxReceived) {
            dropped_++;
            return;
        }
        inbox_.push_back({client.id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }
    const std::uint64_t one = 1;
    // The result may be ignored: this write fails for a full counter, and the descriptor is
    // readable then anyway.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

// Does one write per call, as the library expects, and asks for another turn while anything is
// left. Notices go first, so values wait until the queue of notices is empty.
int OscQueryServer::Impl::onClientWriteable(lws* wsi) {
    auto at = clients_.find(wsi);
    if (at == clients_.end()) return 0;
    Client& client = at->second;
    if (!client.notices.empty()) {  // the tree changed: said before any value of it
        std::string text = std::move(client.notices.front());
        client.notices.pop_front();
        std::vector<unsigned char> buffer(LWS_PRE + text.size());
        std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
        if (lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT) < static_cast<int>(text.size()))
            return -1;
        if (!client.notices.empty() || !client.pending.empty()) lws_callback_on_writable(wsi);
        return 0;
    }
    if (client.pending.empty()) return 0;
    // One message a turn: an address's newest value, as OSC in a binary message.
    auto node = client.pending.extract(client.pending.begin());
    lo_message m = lo_message_new();
    lo_message_add_int32(m, node.mapped());
    // The length covers the padded address, the type tags and the argument: "/a/0" takes 8 bytes,
    // ",i" 4 and the integer 4, so 16 in all.
    std::size_t size = lo_message_length(m, node.key().c_str());
    std::vector<unsigned char> buffer(LWS_PRE + size);
    lo_message_serialise(m, node.key().c_str(), buffer.data() + LWS_PRE, &size);
    lo_message_free(m);
    if (lws_write(wsi, buffer.data() + LWS_PRE, size, LWS_WRITE_BINARY) < static_cast<int>(size)) return -1;
    streamed_++;
    if (!client.pending.empty()) lws_callback_on_writable(wsi);
    return 0;
}

// Runs on the service thread after lws_cancel_service. Several wakes may arrive as one, so it
// takes everything queued so far; swapping keeps the lock short and leaves the host thread free
// during the loop over clients.
void OscQueryServer::Impl::onWake() {
    std::map<std::string, Value> values;
    std::vector<std::string> notices;
    {
        std::lock_guard lock(mutex_);
        values.swap(outbox_);
        notices.swap(notices_);
    }
    // The destructor wakes the thread too, with possibly nothing queued.
    if (values.empty() && notices.empty()) return;
    for (auto& [wsi, client] : clients_) {
        bool any = !notices.empty();
        // The cap keeps a client that doesn't read from piling up notices without end; further
        // ones are left out for that client.
        for (const std::string& notice : notices)
            if (client.notices.size() < maxListened) client.notices.push_back(notice);
        // A value is not sent back to the client it came from. If 10, 20 and 30 reach an address
        // before the client's turn, only 30 is sent.
        for (const auto& [address, value] : values)
            if (value.from != client.id && client.listening.count(address)) {
                client.pending[address] = value.value;
                any = true;
            }
        if (any) lws_callback_on_writable(wsi);
    }
}

OscQueryServer::OscQueryServer(const OscQueryOptions& options) : impl_(std::make_unique<Impl>(options)) {}
OscQueryServer::~OscQueryServer() = default;

std::string OscQueryServer::url() const {
    const std::string host = impl_->host_.find(':') != std::string::npos ? "[" + impl_->host_ + "]" : impl_->host_;
    return "http://" + host + ":" + std::to_string(impl_->port_) + "/" +
           (impl_->token_.empty() ? "" : "?token=" + impl_->token_);
}
int OscQueryServer::port() const { return impl_->port_; }
bool OscQueryServer::loopback() const { return impl_->loopback_; }
const std::string& OscQueryServer::token() const { return impl_->token_; }

void OscQueryServer::publishNamespace(nlohmann::json tree) {
    bool told = false;
    {
        std::lock_guard lock(impl_->mutex_);
        // The comparison needs the old tree, so it comes before the move below. The first tree has
        // nothing to be compared with and tells no one.
        if (impl_->published_)
            for (const std::string& path : changedPaths(impl_->tree_, tree)) {
                impl_->notices_.push_back(
                    nlohmann::json{{"COMMAND", "PATH_CHANGED"}, {"DATA", path}}.dump(
                        -1, ' ', false, nlohmann::json::error_handler_t::replace));
                told = true;
            }
        impl_->published_ = true;
        impl_->tree_ = std::move(tree);
        // The old pointers are cleared before indexing, or addresses missing from the new tree
        // would still lead into the one just replaced.
        impl_->nodes_.clear();
        impl_->index(impl_->tree_);
    }
    // Called after the lock is released, so the woken thread needn't wait for it. It is the
    // library's call meant for use from other threads.
    if (told) lws_cancel_service(impl_->context_);
}

void OscQueryServer::publishValues(const std::map<std::string, Value>& values) {
    {
        std::lock_guard lock(impl_->mutex_);
        for (const auto& [address, value] : values) {
            // Updating the node lets later HTTP requests read the new value. Adding the key moves
            // no other node, so the pointers in nodes_ stay good.
            if (const auto at = impl_->nodes_.find(address); at != impl_->nodes_.end())
                (*at->second)["VALUE"] = nlohmann::json::array({value.value});
            impl_->outbox_[address] = value;
        }
    }
    lws_cancel_service(impl_->context_);
}

int OscQueryServer::receivedDescriptor() const { return impl_->wakeFd_; }

std::vector<OscQueryServer::Received> OscQueryServer::takeReceived() {
    std::uint64_t count = 0;
    // Resets the descriptor before the inbox is emptied. A packet that slips in between is taken
    // now and at worst causes one more wake with nothing to take; in the other order its signal
    // could be wiped while it still waits in the inbox.
    [[maybe_unused]] const ssize_t n = read(impl_->wakeFd_, &count, sizeof count);
    std::vector<Received> taken;
    std::lock_guard lock(impl_->mutex_);
    taken.swap(impl_->inbox_);
    return taken;
}

std::uint64_t OscQueryServer::streamed() const { return impl_->streamed_; }
std::uint64_t OscQueryServer::refused() const { return impl_->refused_; }
int OscQueryServer::listeners() const { return impl_->listeners_; }
std::uint64_t OscQueryServer::received() const { return impl_->received_; }
std::uint64_t OscQueryServer::dropped() const { return impl_->dropped_; }
std::uint64_t OscQueryServer::shedBusy() const { return impl_->connections_.shedBusy(); }
std::uint64_t OscQueryServer::shedSlow() const { return impl_->connections_.shedSlow(); }

std::vector<std::string> OscQueryServer::takeSaid() {
    std::vector<std::string> said;
    std::lock_guard lock(impl_->mutex_);
    // The swap leaves said_ empty, so each line is handed over once.
    said.swap(impl_->said_);
    return said;
}
