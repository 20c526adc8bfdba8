/*
 * Serves the panel's page, a small JSON API and a WebSocket to each open page, with lws running on
 * a thread of its own. What clients send is checked there, made into a PanelRequest and queued by
 * post(), which signals wakeFd_ so that the host thread can take() it. The other way, the publish
 * calls and answer() leave the newest state in the out fields under mutex_, and onWake() moves it
 * to the pages and waiting requests. Sending happens in the writeable callbacks, one step at a
 * time. The pages, requests and last values belong to the I/O thread and have no lock.
 */
#include "host/panel/WebPanel.h"

#include "host/core/Listen.h"
#include "host/core/Limits.h"
#include "host/panel/LwsServe.h"
#include "host/panel/PanelHands.h"
#include "host/panel/PanelPage.h"

#include <libwebsockets.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

// Differences are gathered with OR, and unequal lengths set a bit beforehand. Without that bit, a
// text followed by zero bytes would pass as equal to the text alone, since the shorter one is read
// as zeros past its end.
bool sameSecret(const std::string& a, const std::string& b) {
    // Every byte of the longer text is looked at, whatever differs first.
    const std::size_t length = std::max(a.size(), b.size());
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= x ^ y;
    }
    return difference == 0;
}

// Sixteen random bytes from the kernel become 32 hex digits, high half first: the byte 0xa7 gives
// "a7". Throws LiveError when the kernel gives none.
std::string newToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from
        // where it stopped until the array is full.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw LiveError(std::string("can't make a token: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

namespace {

using Key = std::pair<std::string, int>;  // module, input
using Picture = std::shared_ptr<const std::vector<std::uint8_t>>;

std::string errorJson(const std::string& why) { return nlohmann::json{{"error", why}}.dump(); }

// JSON with a limit on nesting; nullopt and why when it can't be read.
std::optional<nlohmann::json> parseLimited(const std::string& text, std::string* fault,
                                           std::string* why) {
    // Thrown from the parser's callback to stop at the first level too deep, before the rest is
    // built. It is a type of its own so that it can't be taken for one of the library's parse
    // errors.
    struct TooDeep {};
    try {
        return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > WebPanel::maxDepth) throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        *fault = "too deep";
        *why = "JSON nested deeper than " + std::to_string(WebPanel::maxDepth) + " levels";
    } catch (const nlohmann::json::exception& e) {
        *fault = "malformed JSON";
        *why = std::string("malformed JSON (") + e.what() + ")";
    }
    return std::nullopt;
}

// An integer value from JSON; nullopt when it is no number or beyond the integers.
std::optional<int> intValue(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Unsigned numbers are read apart: one past the signed 64-bit range would come out
        // negative through int64_t and could slip by the test below.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
            return static_cast<int>(v);
        }
        const auto v = value.get<std::int64_t>();
        if (v < INT_MIN || v > INT_MAX) return std::nullopt;
        return static_cast<int>(v);
    }
    if (value.is_number_float()) {  // 3.0 is the integer 3; 1.5 is no integer
        const double number = value.get<double>();
        // The range is tested before the cast, since casting a double that int can't hold is
        // undefined: 3000000000.0 ends here.
        if (!std::isfinite(number) || number != std::floor(number) || number < INT_MIN || number > INT_MAX)
            return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

// A said-once fault: no value, only a kind of fault and its words.
PanelRequest faulty(std::string fault, std::string why, std::uint64_t reply = 0, int status = 400) {
    PanelRequest request;
    request.fault = std::move(fault);
    request.why = std::move(why);
    // A reply of 0 means that no HTTP request waits, as for a WebSocket message, so the fault is
    // only for the host thread to know.
    request.reply = reply;
    request.status = status;
    return request;
}

}  // namespace

// Holds the state of both sides. What the host thread and the I/O thread share stands first, under
// mutex_ or atomic; the private part below belongs to the lws callbacks. After the constructor,
// host_, token_ and the other settings are only read, so they need no lock.
class WebPanel::Impl {
public:
    explicit Impl(const WebPanelOptions& options);
    ~Impl();

    // --- shared between the threads, under mutex_ ---
    std::mutex mutex_;
    // Filled by post() on the I/O thread, up to maxWaiting, and emptied by take() on the host
    // thread.
    std::vector<PanelRequest> inbox_;
    std::vector<PanelRequest> taken_;  // the host thread's alone: what take() handed over
    // Each input's newest value not yet sent, in slots kept from value to value (a value
    // costs the host thread no allocation), and the inputs waiting in the order they came.
    struct OutSlot {
        int value = 0;
        bool waiting = false;
    };
    // By module, then indexed by the input's number. The slots stay after a value is sent, until
    // publishNetwork clears them.
    std::map<std::string, std::vector<OutSlot>, std::less<>> outSlots_;
    // The module the last value went to: values in a row to one module look nothing up.
    std::map<std::string, std::vector<OutSlot>, std::less<>>::iterator outLast_ = outSlots_.end();
    // Points to the keys in outSlots_, which stay put while the map grows. Whoever erases from
    // outSlots_ must clear this list under the same lock.
    std::vector<std::pair<const std::string*, int>> outOrder_;
    bool outWake_ = false;  // values wait that the I/O thread was not woken for
    // Only the newest state waits here; one not yet collected is overwritten by the next. An empty
    // optional means nothing new since the last wake.
    std::optional<std::string> outNetwork_;
    std::optional<std::string> outTransport_;
    std::map<std::string, std::string> outNotices_;
    // Pictures are shared, not copied: every page that waits for one holds the same JPEG bytes,
    // which are const for that reason.
    std::map<std::string, Picture> outPictures_;
    std::vector<std::pair<std::uint64_t, std::pair<int, std::string>>> outAnswers_;

    std::atomic<bool> stopping_{false};
    std::atomic<int> pageCount_{0};
    std::atomic<std::uint64_t> refused_{0}, foreign_{0}, overflow_{0}, dropped_{0};

    std::string host_;
    bool loopback_ = true;
    bool secure_ = false;
    std::string token_;
    LwsConnections connections_;  // the counts and deadlines of PanelLimits
    int port_ = 0;
    int wakeFd_ = -1;
    lws_context* context_ = nullptr;
    std::thread io_;

    void post(PanelRequest request);
    // Makes lws leave its wait and call back with EVENT_WAIT_CANCELLED on the I/O thread, where
    // onWake() runs. It is the one lws call the host thread makes while the I/O thread is running.
    void wakeIo() { lws_cancel_service(context_); }

private:
    // --- the I/O thread's alone ---
    struct Page {
        // What this page has still to be sent. order names each key in values once, in the order
        // the keys began to wait, so a new value for a waiting key takes no second place.
        std::map<Key, int> values;
        std::vector<Key> order;
        bool network = true;
        bool transport = false;
        std::map<std::string, std::string> notices;  // by key, the newest of each
        std::map<std::string, Picture> pictures;
        // The text message being put together from its fragments; rxTooLarge stays set until that
        // message ends, so its remaining pieces are ignored.
        std::string rx;
        bool rxTooLarge = false;
    };
    // One request on an HTTP connection. It is put back to its defaults for the next request, as a
    // kept connection carries several.
    struct Http {
        bool post = false;
        std::string module, input;  // of a POST
        std::string body;
        bool tooLarge = false;
        std::uint64_t reply = 0;  // waiting for the host thread
        int status = 0;           // 0: nothing to send yet
        std::string type;
        std::string content;
        bool headersSent = false;
        bool closeAfter = false;
    };
    int onAccept(const lws_filter_network_conn_args& args);
    void onGone(lws* wsi);
    void headed(lws* wsi) { connections_.headed(wsi); }

    std::unordered_map<lws*, Page> pages_;
    std::unordered_map<lws*, Http> https_;
    // From the reply number to the connection that waits for it. Numbers aren't used twice, so a
    // late answer can't reach a newer request, even when lws gives a new connection the old
    // pointer.
    std::unordered_map<std::uint64_t, lws*> waiting_;
    std::uint64_t nextReply_ = 0;
    std::map<Key, int> values_;  // every input's last value, for a page that comes later
    std::vector<Key> valueOrder_;
    // A valid, empty network, so that pages and /api/network have something to show before the
    // first publishNetwork.
    std::string network_ = R"({"modules":[]})";
    std::string transport_;  // the take player's state; empty: no take played
    std::map<std::string, Picture> pictures_;

    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length);
    int onHttp(lws* wsi, const char* path);
    int onBody(lws* wsi, const char* data, std::size_t length);
    int onBodyComplete(lws* wsi);
    int onHttpWriteable(lws* wsi);
    int onUpgrade(lws* wsi);
    int onReceive(lws* wsi, const char* data, std::size_t length);
    int onPageWriteable(lws* wsi);
    void onWake();
    void respond(lws* wsi, Http& http, int status, std::string type, std::string content);
    // The checks every request and every socket passes: its Host, its Origin and the
    // token. 0 when it passes, else the HTTP status to refuse it with, and why.
    int check(lws* wsi, std::string* why);
    void message(const std::string& text);
    void runIo();
    static void addValue(std::map<Key, int>& values, std::vector<Key>& order, const Key& key, int value);

    // The second entry stays zeroed and marks the end of the list for lws, which reads the array
    // as long as the context lives.
    lws_protocols protocols_[2]{};
};

namespace {

// A socket of our own on the address first, for the system's words when it can't be had
// (the library only says that it failed).
void probe(const std::string& host, int port) {
    const auto found = listenAddresses(host, port, SOCK_STREAM, "for the panel");
    const std::string service = std::to_string(port);
    const int fd = socket(found->ai_family, found->ai_socktype, 0);
    // errno is kept at once, because close() may change it before the message is made.
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        const int yes = 1;
        // Without this, connections left in TIME_WAIT by a server just stopped would make the bind
        // fail although the port can be had.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, found->ai_addr, found->ai_addrlen) != 0) error = errno;
        close(fd);
    }
    if (error)
        throw LiveError("can't listen for the panel on " + host + ":" + service + ": " + std::strerror(error));
}

}  // namespace

// The settings are checked and the address tried before anything is held, so these throws leave
// nothing behind. Past the eventfd, a throw has to release by hand, since the destructor doesn't
// run for an object whose constructor failed.
WebPanel::Impl::Impl(const WebPanelOptions& options)
    : host_(options.host), loopback_(isLoopbackHost(options.host)),
      secure_(!options.certFile.empty()), token_(options.token), connections_(options.limits) {
    if (const std::string wrong = limits::port("--http", options.port); !wrong.empty()) throw LiveError(wrong);
    // Anyone on the network could drive the figure: not without a token.
    if (!loopback_ && token_.empty()) token_ = newToken();
    // True when just one of the two is given; both or neither pass.
    if (options.certFile.empty() != options.keyFile.empty())
        throw LiveError("HTTPS needs both a certificate and its key");
    for (const std::string& file : {options.certFile, options.keyFile})
        if (secure_ && access(file.c_str(), R_OK) != 0)
            throw LiveError("can't read '" + file + "': " + std::strerror(errno));
    probe(host_, options.port);

    // Nonblocking, so that take() returns at once when no request has come. Its counter lets many
    // posts be cleared by one read.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw LiveError(std::string("can't make the panel's queue: ") + std::strerror(errno));

    lws_set_log_level(0, nullptr);
    protocols_[0].name = "marionette-panel";
    protocols_[0].callback = &Impl::callback;
    protocols_[0].rx_buffer_size = maxMessage;
    // this goes in as the context's user pointer, which is how the static callback finds its Impl
    // again.
    context_ = lwsServe({host_, options.port, protocols_, this, options.certFile, options.keyFile},
                        [this](lws_context_creation_info& info) {
        connections_.adjust(info);
    });
    if (!context_) {
        close(wakeFd_);
        throw LiveError(secure_ ? "can't serve HTTPS with the certificate '" + options.certFile +
                                      "' and the key '" + options.keyFile + "' (not PEM, or not a pair?)"
                                : "can't listen for the panel on " + host_ + ":" + std::to_string(options.port));
    }
    // Asked back from lws, so url() names the port really listened on. "default" is the name lws
    // gives a vhost that was given none.
    port_ = lws_get_vhost_listen_port(lws_get_vhost_by_name(context_, "default"));
    // Started last: from here on the callbacks run on that thread and use the fields set above.
    io_ = std::thread([this] { runIo(); });
}

// The order matters. stopping_ is set before the wake, or the loop could go back to waiting; the
// thread is joined before its context is destroyed; and wakeFd_ closes last, as connections closed
// with the context may still post() and write to it.
WebPanel::Impl::~Impl() {
    stopping_ = true;
    wakeIo();
    io_.join();
    lws_context_destroy(context_);
    close(wakeFd_);
}

void WebPanel::Impl::runIo() {
    while (!stopping_)
        if (lws_service(context_, 0) < 0) break;
}

// Called from the lws callbacks only, since it may touch waiting_ and https_. A request that
// carries a reply number must already be in waiting_, or the refusal for a full queue finds no one
// to tell.
void WebPanel::Impl::post(PanelRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (inbox_.size() >= maxWaiting) {
            // The host thread is far behind: this one is refused rather than held.
            overflow_++;
            if (request.reply) {
                auto at = waiting_.find(request.reply);
                if (at != waiting_.end()) {
                    lws* wsi = at->second;
                    // The number is given up here because the host thread will never see this
                    // request and so can't answer it. respond() only stores the 503 and asks for a
                    // turn to write, so nothing is sent under the lock.
                    waiting_.erase(at);
                    auto http = https_.find(wsi);
                    if (http != https_.end()) {
                        http->second.reply = 0;
                        respond(wsi, http->second, 503, "application/json", errorJson("too many requests waiting"));
                    }
                }
            }
            return;
        }
        inbox_.push_back(std::move(request));
    }
    const std::uint64_t one = 1;
    // Written after the lock is released, so the host thread doesn't wake just to wait for it. The
    // eventfd adds the writes up, and a single read clears them.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void WebPanel::Impl::addValue(std::map<Key, int>& values, std::vector<Key>& order, const Key& key,
                              int value) {
    // Keeps the newest value at the key's first place: A=1, B=2, A=3 leaves the order A, B with A
    // at 3.
    auto [at, added] = values.insert_or_assign(key, value);
    if (added) order.push_back(at->first);
}

int WebPanel::Impl::callback(lws* wsi, lws_callback_reasons reason, void* user, void* in,
                             std::size_t length) {
    auto* self = static_cast<Impl*>(lws_context_user(lws_get_context(wsi)));
    // Nothing may unwind through the library: what can't be done closes that connection.
    try {
        switch (reason) {
            case LWS_CALLBACK_HTTP: self->headed(wsi); return self->onHttp(wsi, static_cast<const char*>(in));
            case LWS_CALLBACK_HTTP_BODY:
                return self->onBody(wsi, static_cast<const char*>(in), length);
            case LWS_CALLBACK_HTTP_BODY_COMPLETION: return self->onBodyComplete(wsi);
            case LWS_CALLBACK_HTTP_WRITEABLE: return self->onHttpWriteable(wsi);
            case LWS_CALLBACK_CLOSED_HTTP:
            case LWS_CALLBACK_HTTP_DROP_PROTOCOL: {
                auto at = self->https_.find(wsi);
                if (at != self->https_.end()) {
                    // The number goes with the connection, so that an answer still on its way is
                    // dropped in onWake() and not sent through a pointer lws has freed.
                    if (at->second.reply) self->waiting_.erase(at->second.reply);
                    self->https_.erase(at);
                }
                return 0;
            }
            case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: self->headed(wsi); return self->onUpgrade(wsi);
            case LWS_CALLBACK_ESTABLISHED: {
                Page& page = self->pages_[wsi];
                // A new page starts with all that is kept: the last values and pictures here, the
                // network by its flag's default, and the transport only when there is one. From
                // then on it gets changes.
                page.values = self->values_;
                page.order = self->valueOrder_;
                page.pictures = self->pictures_;
                page.transport = !self->transport_.empty();
                self->pageCount_++;
                lws_callback_on_writable(wsi);
                return 0;
            }
            case LWS_CALLBACK_CLOSED:
                // The count falls only for a page that was entered at ESTABLISHED, as erase()
                // gives 0 for an unknown wsi.
                if (self->pages_.erase(wsi)) self->pageCount_--;
                return 0;
            case LWS_CALLBACK_RECEIVE:
                return self->onReceive(wsi, static_cast<const char*>(in), length);
            case LWS_CALLBACK_SERVER_WRITEABLE: return self->onPageWriteable(wsi);
            case LWS_CALLBACK_EVENT_WAIT_CANCELLED: self->onWake(); return 0;
            case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
                // For this reason lws passes the connection's arguments in user, not in in.
                return self->onAccept(*static_cast<const lws_filter_network_conn_args*>(user));
            case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED: self->connections_.connected(wsi); return 0;
            case LWS_CALLBACK_WSI_DESTROY: self->onGone(wsi); break;
            case LWS_CALLBACK_FILTER_HTTP_CONNECTION: self->headed(wsi); break;
            default: break;
        }
        // Reasons not dealt with above, and those that break out, go on to the default handler of
        // lws.
        return lws_callback_http_dummy(wsi, reason, nullptr, in, length);
    } catch (const std::exception&) {
        return -1;
    }
}

// A nonzero result makes lws close the new connection. shed() gives words only the first time, so
// the host thread gets one notice and not one for each connection; status 0 goes with no reply to
// send.
int WebPanel::Impl::onAccept(const lws_filter_network_conn_args& args) {
    std::string said;
    const bool shed = connections_.shed(args, &said);
    if (!said.empty()) post(faulty("shed", said, 0, 0));
    return shed ? 1 : 0;
}

void WebPanel::Impl::onGone(lws* wsi) {
    std::string said;
    connections_.gone(wsi, &said);
    if (!said.empty()) post(faulty("slow", said, 0, 0));
}

// The two kinds of refusal are counted apart: another site or Host in foreign_, a missing or wrong
// token in refused_.
int WebPanel::Impl::check(lws* wsi, std::string* why) {
    const int status = lwsCheckAccess(wsi, {loopback_, secure_, token_, "this panel"}, why);
    if (status == 403) foreign_++;
    if (status == 401) refused_++;
    return status;
}

// Stores the answer and asks lws for a turn to write; onHttpWriteable() does the sending. A status
// other than 0 is also the mark that the request is answered, which makes the body callbacks
// ignore what still comes.
void WebPanel::Impl::respond(lws* wsi, Http& http, int status, std::string type, std::string content) {
    http.status = status;
    http.type = std::move(type);
    http.content = std::move(content);
    http.headersSent = false;
    lws_callback_on_writable(wsi);
}

int WebPanel::Impl::onHttp(lws* wsi, const char* in) {
    Http& http = https_[wsi];
    // A kept connection may still hold an earlier request here. Its number is dropped first, or
    // the answer to it would be sent as the answer to this one.
    if (http.reply) waiting_.erase(http.reply);
    http = Http{};
    const std::string path = in ? in : "";
    std::string why;
    if (const int status = check(wsi, &why)) {
        respond(wsi, http, status, "application/json", errorJson(why));
        return 0;
    }
    // lws files the path under the token of its method, so the one with a length tells GET from
    // POST.
    const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
    http.post = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
    if (get && (path == "/" || path == "/index.html")) {
        respond(wsi, http, 200, "text/html; charset=utf-8", panelPage());
        return 0;
    }
    if (get && path == "/api/network") {
        respond(wsi, http, 200, "application/json", network_);
        return 0;
    }
    if (get && path == "/api/transport") {
        if (transport_.empty())
            respond(wsi, http, 404, "application/json", errorJson("no take is played (live --play TAKE)"));
        else
            respond(wsi, http, 200, "application/json", transport_);
        return 0;
    }
    static const std::string modules = "/api/modules/", inputs = "/inputs/";
    // The last "/inputs/" splits the path, so a module's name may contain that text. In
    // "/api/modules/arm/inputs/3" it stands at 16, past the prefix of 13, which gives module "arm"
    // and input "3"; an empty module or input fails the tests.
    const std::size_t split = path.rfind(inputs);
    const bool api = path.rfind(modules, 0) == 0 && split != std::string::npos &&
                     split > modules.size() && split + inputs.size() < path.size();
    if (api && http.post) {
        http.module = path.substr(modules.size(), split - modules.size());
        http.input = path.substr(split + inputs.size());
        const std::string length = lwsHeader(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
        // Lengths of more than nine digits are refused before stoul sees them, so it can't
        // overflow. Text that starts with no number makes it throw, and callback() then closes the
        // connection.
        if (!length.empty() && (length.size() > 9 || std::stoul(length) > maxMessage)) {
            http.closeAfter = true;  // the body is not read
            // The 413 isn't sent from here: the request waits under its number for the host
            // thread's answer, like one that was read whole.
            http.reply = ++nextReply_;
            waiting_[http.reply] = wsi;
            post(faulty("too large", "a request body over " + std::to_string(maxMessage) + " bytes",
                        http.reply, 413));
        }
        return 0;  // the body comes next
    }
    // A path of the right shape reached by another method gets 405, and a GET outside /api/ gets
    // 404. What is left falls through: an unknown resource is 404 for GET or POST, and other
    // methods get 405.
    if (api || (get && path.rfind("/api/", 0) != 0)) {
        respond(wsi, http, api ? 405 : 404, "application/json",
                errorJson(api ? "use POST with {\"value\": N}" : "no such page"));
        return 0;
    }
    respond(wsi, http, get || http.post ? 404 : 405, "application/json",
            errorJson(get || http.post ? "no such resource" : "only GET and POST"));
    return 0;
}

int WebPanel::Impl::onBody(lws* wsi, const char* data, std::size_t length) {
    auto at = https_.find(wsi);
    if (at == https_.end()) return -1;
    Http& http = at->second;
    if (http.closeAfter || http.status || http.reply) return 0;  // answered already: not read
    // The body comes in pieces and is measured before each is added. tooLarge outlives the clear,
    // so a later small piece can't begin a new body in the emptied string.
    if (http.body.size() + length > maxMessage) {
        http.tooLarge = true;
        http.body.clear();
    } else if (!http.tooLarge) {
        http.body.append(data, length);
    }
    return 0;
}

int WebPanel::Impl::onBodyComplete(lws* wsi) {
    auto at = https_.find(wsi);
    if (at == https_.end()) return -1;
    Http& http = at->second;
    if (http.closeAfter || http.status || http.reply || !http.post) return 0;
    // The number is entered in waiting_ before any post() below, because a full queue is answered
    // through it at once. Good or faulty, each body is answered under this number.
    http.reply = ++nextReply_;
    waiting_[http.reply] = wsi;
    if (http.tooLarge) {
        post(faulty("too large", "a request body over " + std::to_string(maxMessage) + " bytes",
                    http.reply, 413));
        return 0;
    }
    std::string fault, why;
    const std::optional<nlohmann::json> body = parseLimited(http.body, &fault, &why);
    if (!body) {
        post(faulty(fault, why, http.reply));
        return 0;
    }
    // The body must be an object before it is searched by key, so a bare number or an array gets
    // the "no value" fault.
    const auto value = body->is_object() && body->contains("value") ? intValue((*body)["value"])
                                                                    : std::nullopt;
    if (!value) {
        post(faulty("no value", "the body is not {\"value\": N} with an integer N", http.reply));
        return 0;
    }
    PanelRequest request;
    request.module = http.module;
    request.input = http.input;
    request.value = *value;
    request.reply = http.reply;
    post(std::move(request));
    return 0;
}

// An answer takes two turns, since lws wants one write for each writeable callback: the headers
// first, then the content. A turn that comes while status is still 0 has nothing to send.
int WebPanel::Impl::onHttpWriteable(lws* wsi) {
    auto at = https_.find(wsi);
    if (at == https_.end() || at->second.status == 0) return 0;
    Http& http = at->second;
    if (!http.headersSent) {
        std::vector<unsigned char> buffer(LWS_PRE + 2048);
        // lws writes its own framing into the LWS_PRE bytes before the pointer it is given, so
        // every buffer sent keeps that room in front.
        unsigned char* start = buffer.data() + LWS_PRE;
        unsigned char* p = start;
        unsigned char* end = buffer.data() + buffer.size() - 1;
        auto add = [&](const char* name, const std::string& value) {
            return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                               reinterpret_cast<const unsigned char*>(value.data()),
                                               static_cast<int>(value.size()), &p, end);
        };
        // Each of these calls moves p forward and gives nonzero when the header doesn't fit before
        // end. A half-made head can't be sent, so the connection is closed.
        if (lws_add_http_common_headers(wsi, static_cast<unsigned int>(http.status), http.type.c_str(),
                                        http.content.size(), &p, end) ||
            add("cache-control:", "no-store") || add("x-content-type-options:", "nosniff") ||
            add("referrer-policy:", "no-referrer") ||
            add("content-security-policy:",
                "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                "img-src blob: data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'") ||
            (http.closeAfter && add("connection:", "close")) ||
            lws_finalize_write_http_header(wsi, start, &p, end))
            return -1;
        http.headersSent = true;
        // With no content there is no second turn, and the request ends below in this one.
        if (!http.content.empty()) {
            lws_callback_on_writable(wsi);
            return 0;
        }
    } else {
        std::vector<unsigned char> buffer(LWS_PRE + http.content.size());
        std::memcpy(buffer.data() + LWS_PRE, http.content.data(), http.content.size());
        if (lws_write(wsi, buffer.data() + LWS_PRE, http.content.size(), LWS_WRITE_HTTP_FINAL) !=
            static_cast<int>(http.content.size()))
            return -1;
    }
    // The rest of an unread body is still to come on this connection and would be taken for the
    // next request, so it is closed and not kept.
    if (http.closeAfter) return -1;
    // Cleared before lws goes on to the next request, so that a spare writeable turn finds status
    // 0 and sends nothing twice.
    http = Http{};
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// Runs before the socket is made: 0 lets the upgrade go on to ESTABLISHED, and 1 ends it, so a
// refused client never gets a Page.
int WebPanel::Impl::onUpgrade(lws* wsi) {
    std::string why;
    const int status = check(wsi, &why);
    if (status == 0) return 0;
    // Said as HTTP, so a browser's page and a script both see why.
    lws_return_http_status(wsi, static_cast<unsigned int>(status), why.c_str());
    return 1;
}

int WebPanel::Impl::onReceive(lws* wsi, const char* data, std::size_t length) {
    auto at = pages_.find(wsi);
    if (at == pages_.end()) return -1;
    Page& page = at->second;
    // A message may come in several frames and a frame in several pieces. The first fragment
    // starts the text afresh, whatever was left of a message before it.
    if (lws_is_first_fragment(wsi)) {
        page.rx.clear();
        page.rxTooLarge = false;
    }
    if (page.rx.size() + length > maxMessage) {
        page.rxTooLarge = true;
        page.rx.clear();
    } else if (!page.rxTooLarge) {
        page.rx.append(data, length);
    }
    // The message is whole only when this is the last frame and none of its payload is still to
    // come. Parsing earlier would report the first piece of a long message as malformed.
    if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
    if (page.rxTooLarge)
        post(faulty("too large", "a message over " + std::to_string(maxMessage) + " bytes"));
    else if (lws_frame_is_binary(wsi))
        post(faulty("binary", "a binary message (the panel speaks JSON text)"));
    else
        message(page.rx);
    page.rx.clear();
    page.rxTooLarge = false;
    return 0;
}

// {"type": "set", "module": NAME, "input": N or LABEL, "value": N}, {"type": "rest", ...}
void WebPanel::Impl::message(const std::string& text) {
    // Sorts a message by its type. Each way through ends in one post(), either the request or a
    // fault, and returns; what no branch knows comes to the "set" check at the end and is refused
    // there.
    std::string fault, why;
    const std::optional<nlohmann::json> doc = parseLimited(text, &fault, &why);
    if (!doc) {
        post(faulty(fault, why));
        return;
    }
    const nlohmann::json& m = *doc;
    // {"type": "rest", "module": NAME}: the module's Rest, as the desktop's button;
    // {"type": "keep", "module": NAME, "pose": POSE}: where it stands kept as a pose;
    // {"type": "pose", "module": NAME, "pose": POSE, "seconds": S}: a pose recalled (S optional).
    const nlohmann::json type = m.is_object() ? m.value("type", nlohmann::json()) : nlohmann::json();
    if (type == "rest" || type == "keep" || type == "pose") {
        // A rest needs no pose; a keep or a pose needs a name that isn't empty.
        const bool named = type == "rest" || (m.contains("pose") && m["pose"].is_string() &&
                                              !m["pose"].get<std::string>().empty());
        const bool timed = !m.contains("seconds") || (m["seconds"].is_number() && m["seconds"].get<double>() >= 0 &&
                                                      m["seconds"].get<double>() <= 3600);
        if (!m.contains("module") || !m["module"].is_string() || !named || !timed) {
            post(faulty("not a command", "a " + type.get<std::string>() +
                                             " message without a module, a pose's name, or with seconds not 0 to 3600"));
            return;
        }
        PanelRequest request;
        request.command = type.get<std::string>();
        request.module = m["module"].get<std::string>();
        if (m.contains("pose")) request.input = m["pose"].get<std::string>();
        if (m.contains("seconds")) request.seconds = m["seconds"].get<double>();
        post(std::move(request));
        return;
    }
    // {"type": "transport", "do": "play" | "pause" | "toggle" | "stop" | "seek" | "loop" |
    // "range" | "whole", "time": S (seek), "loop": true or false, "from": S, "to": S}: the
    // take player's transport, in seconds of the take.
    if (type == "transport") {
        static const std::set<std::string> verbs{"play", "pause", "toggle", "stop", "seek", "loop", "range", "whole"};
        const auto seconds = [&m](const char* key) -> std::optional<double> {
            // The key is looked for before it is read, since operator[] on a const object must not
            // be given a missing key. Negative times and those over 1e9 count as missing.
            if (!m.contains(key) || !m[key].is_number()) return std::nullopt;
            const double s = m[key].get<double>();
            return std::isfinite(s) && s >= 0 && s <= 1e9 ? std::optional<double>(s) : std::nullopt;
        };
        const std::string verb = m.contains("do") && m["do"].is_string() ? m["do"].get<std::string>() : "";
        PanelRequest request;
        request.command = "transport";
        request.input = verb;
        bool good = verbs.count(verb) > 0;
        if (verb == "seek") {
            // The verbs with arguments replace the test of the name by a test of what they carry;
            // the others pass on the name alone.
            good = seconds("time").has_value();
            request.seconds = seconds("time").value_or(0);
        } else if (verb == "loop") {
            good = m.contains("loop") && m["loop"].is_boolean();
            request.value = good && m["loop"].get<bool>();
        } else if (verb == "range") {
            // An empty or backward range is refused: from 2 to 5 passes, 2 to 2 doesn't.
            good = seconds("from") && seconds("to") && *seconds("from") < *seconds("to");
            request.seconds = seconds("from").value_or(0);
            request.to = seconds("to").value_or(0);
        }
        if (!good) {
            post(faulty("not a transport message",
                        "a transport message that is not {\"do\": play, pause, toggle, stop, whole, seek with "
                        "\"time\": S, loop with \"loop\": true or false, or range with \"from\" < \"to\"}"));
            return;
        }
        post(std::move(request));
        return;
    }
    // {"type": "layer", "do": "start" | "stop" | "undo" | "redo", "joints": [{"module": NAME,
    // "input": INPUT}, ...]}: a layer over the take played (joints, optional: the ones chosen).
    if (type == "layer") {
        static const std::set<std::string> verbs{"start", "stop", "undo", "redo"};
        PanelRequest request;
        request.command = "layer";
        request.input = m.contains("do") && m["do"].is_string() ? m["do"].get<std::string>() : "";
        bool good = verbs.count(request.input) > 0;
        if (good && m.contains("joints")) {
            const nlohmann::json& joints = m["joints"];
            good = joints.is_array() && joints.size() <= 256;
            // Stops at the first wrong joint, and the whole message is then refused, so no request
            // goes out with part of its list. An input given as the number 3 is stored as "3", the
            // same as when it came as text.
            for (std::size_t k = 0; good && k < joints.size(); ++k) {
                const nlohmann::json& joint = joints[k];
                good = joint.is_object() && joint.contains("module") && joint["module"].is_string() &&
                       joint.contains("input") && (joint["input"].is_string() || joint["input"].is_number_integer());
                if (good)
                    request.joints.emplace_back(joint["module"].get<std::string>(),
                                                joint["input"].is_string() ? joint["input"].get<std::string>()
                                                                           : std::to_string(joint["input"].get<long long>()));
            }
        }
        if (!good) {
            post(faulty("not a layer message", "a layer message that is not {\"do\": start, stop, undo or redo} "
                                               "with \"joints\" (if any) a list of {\"module\", \"input\"}"));
            return;
        }
        post(std::move(request));
        return;
    }
    // {"type": "record"} and {"type": "stop"}: the Record button, a take started and stopped.
    if (type == "record" || type == "stop") {
        PanelRequest request;
        request.command = type.get<std::string>();
        post(std::move(request));
        return;
    }
    // The picture's camera moved, the figure taken by the hand in it (PanelHands.h).
    if (PanelRequest hands; readHandsMessage(m, &hands)) {
        // A fault is made anew from its two texts, so the command, module and numbers already read
        // from a wrong message don't go to the host thread with it.
        post(hands.fault.empty() ? std::move(hands) : faulty(hands.fault, hands.why));
        return;
    }
    // {"type": "view", "module": NAME, "width": W, "height": H}: the size a page shows the
    // module's pictures at, in device pixels, so that they are drawn at it.
    if (m.is_object() && m.value("type", nlohmann::json()) == "view" && m.contains("module") &&
        m["module"].is_string() && m.contains("width") && m.contains("height")) {
        const auto width = intValue(m["width"]), height = intValue(m["height"]);
        // intValue gave nullopt for fractions and for numbers beyond int, so the optionals are
        // tested before they are read. Both limits are allowed sizes.
        if (!width || !height || *width < 16 || *height < 16 || *width > maxViewSide || *height > maxViewSide) {
            post(faulty("bad view", "a view size that is not 16 to " + std::to_string(maxViewSide) +
                                        " pixels wide and high"));
            return;
        }
        PanelRequest request;
        request.command = "view";
        request.module = m["module"].get<std::string>();
        request.width = *width;
        request.height = *height;
        post(std::move(request));
        return;
    }
    // The tests run from left to right, each making the next one legal: an object first, then the
    // key, then its kind. A negative input number isn't unsigned and fails here.
    const bool shaped = m.is_object() && m.value("type", nlohmann::json()) == "set" &&
                        m.contains("module") && m["module"].is_string() && m.contains("input") &&
                        (m["input"].is_string() || m["input"].is_number_unsigned()) && m.contains("value");
    const auto value = shaped ? intValue(m["value"]) : std::nullopt;
    if (!value) {
        post(faulty("not a set message",
                    "a message that is not {\"type\": \"set\", \"module\": NAME, \"input\": N or "
                    "LABEL, \"value\": N} with integers"));
        return;
    }
    PanelRequest request;
    request.module = m["module"].get<std::string>();
    // Label or number, the input travels as text, as it does from an HTTP path.
    request.input = m["input"].is_string() ? m["input"].get<std::string>()
                                           : std::to_string(m["input"].get<std::uint64_t>());
    request.value = *value;
    post(std::move(request));
}

// Sends the most urgent thing that waits and asks for another turn while more is left, so lws gets
// one write a turn and other connections come in between. The network goes first because the
// values and pictures after it belong to its modules.
int WebPanel::Impl::onPageWriteable(lws* wsi) {
    auto at = pages_.find(wsi);
    if (at == pages_.end()) return -1;
    Page& page = at->second;
    std::string text;
    std::vector<unsigned char> buffer;
    lws_write_protocol kind = LWS_WRITE_TEXT;
    // One message a turn: the network first, then the values, then a picture.
    if (page.network) {
        // network_ is JSON already and is put in as it stands. It is read at the time of sending,
        // so a slow page that missed several changes gets only the newest.
        text = R"({"type":"network","network":)" + network_ + "}";
        page.network = false;
    } else if (page.transport) {
        text = R"({"type":"transport","transport":)" + transport_ + "}";
        page.transport = false;
    } else if (!page.notices.empty()) {
        // extract() takes the first entry out whole, so its text can be moved without a copy and
        // can't be sent again.
        auto node = page.notices.extract(page.notices.begin());
        text = std::move(node.mapped());
    } else if (!page.order.empty()) {
        nlohmann::json values = nlohmann::json::array();
        // All the waiting values go in one message, each as [module, input, value], for example
        // ["arm", 3, 90].
        for (const Key& key : page.order) values.push_back({key.first, key.second, page.values[key]});
        // A name that isn't valid UTF-8 would make a plain dump() throw and so close the page's
        // connection; with replace, its bad bytes become replacement characters.
        text = nlohmann::json{{"type", "values"}, {"values", values}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        page.values.clear();
        page.order.clear();
    } else if (!page.pictures.empty()) {
        auto node = page.pictures.extract(page.pictures.begin());
        const std::string& name = node.key();
        const std::vector<std::uint8_t>& jpeg = *node.mapped();
        const std::size_t nameLength = std::min<std::size_t>(name.size(), 65535);
        // Two bytes of the name's length, the name, the JPEG.
        buffer.resize(LWS_PRE + 2 + nameLength + jpeg.size());
        unsigned char* p = buffer.data() + LWS_PRE;
        // The length goes high byte first: a name of 300 bytes gives 1 and 44. Two bytes hold at
        // most 65535, which is why the name is cut there.
        p[0] = static_cast<unsigned char>(nameLength >> 8);
        p[1] = static_cast<unsigned char>(nameLength & 255);
        std::memcpy(p + 2, name.data(), nameLength);
        std::memcpy(p + 2 + nameLength, jpeg.data(), jpeg.size());
        kind = LWS_WRITE_BINARY;
    } else {
        return 0;
    }
    if (kind == LWS_WRITE_TEXT) {
        buffer.resize(LWS_PRE + text.size());
        std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
    }
    const std::size_t size = buffer.size() - LWS_PRE;
    // An error or a short write leaves the stream broken in the middle of a message, so the page
    // is closed.
    if (lws_write(wsi, buffer.data() + LWS_PRE, size, kind) < static_cast<int>(size)) return -1;
    if (page.network || page.transport || !page.notices.empty() || !page.order.empty() || !page.pictures.empty())
        lws_callback_on_writable(wsi);
    return 0;
}

// Moves what waits out of the shared fields under the lock, then works on its own copies, so the
// host thread isn't held up while the pages are gone through.
void WebPanel::Impl::onWake() {
    std::map<Key, int> values;
    std::vector<Key> order;
    std::optional<std::string> network, transport;
    std::map<std::string, Picture> pictures;
    std::map<std::string, std::string> notices;
    std::vector<std::pair<std::uint64_t, std::pair<int, std::string>>> answers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, input] : outOrder_) {
            // The module is surely there, because publishNetwork clears outSlots_ and outOrder_
            // together. Clearing waiting lets the next publishValue queue this input again.
            OutSlot& slot = outSlots_.find(*name)->second[static_cast<std::size_t>(input)];
            slot.waiting = false;
            order.emplace_back(*name, input);
            values[order.back()] = slot.value;
        }
        outOrder_.clear();
        network.swap(outNetwork_);
        transport.swap(outTransport_);
        notices.swap(outNotices_);
        pictures.swap(outPictures_);
        answers.swap(outAnswers_);
    }
    for (auto& [reply, outcome] : answers) {
        auto at = waiting_.find(reply);
        if (at == waiting_.end()) continue;  // the client went away meanwhile
        lws* wsi = at->second;
        waiting_.erase(at);
        auto http = https_.find(wsi);
        if (http == https_.end()) continue;
        http->second.reply = 0;
        respond(wsi, http->second, outcome.first, "application/json", std::move(outcome.second));
    }
    if (network) {
        network_ = std::move(*network);
        // Inputs and modules that are gone take their values and pictures with them: a
        // rebuilt page starts afresh.
        values_.clear();
        valueOrder_.clear();
        pictures_.clear();
    }
    // After the reset above, not before it: the values in this batch were published after the new
    // network and belong to it, so clearing later would lose them.
    for (const Key& key : order) addValue(values_, valueOrder_, key, values[key]);
    for (auto& [name, picture] : pictures) pictures_[name] = picture;
    if (transport) transport_ = std::move(*transport);
    // When there were only answers, or a wake with nothing in it, no page has anything new to
    // send.
    if (!network && !transport && notices.empty() && order.empty() && pictures.empty()) return;
    for (auto& [wsi, page] : pages_) {
        if (transport) page.transport = true;
        for (const auto& [key, notice] : notices) page.notices[key] = notice;
        if (network) {
            page.network = true;
            // What this page had not yet been sent belongs to the old network. It goes before the
            // new values are added below.
            page.values.clear();
            page.order.clear();
            page.pictures.clear();
        }
        for (const Key& key : order) addValue(page.values, page.order, key, values[key]);
        // A picture still unsent is replaced by the newer one and counted as dropped, so a slow
        // page skips pictures and holds at most one for each module.
        for (auto& [name, picture] : pictures)
            if (!page.pictures.insert_or_assign(name, picture).second) dropped_++;
        lws_callback_on_writable(wsi);
    }
}

// --- WebPanel ---

WebPanel::WebPanel(const WebPanelOptions& options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
WebPanel::~WebPanel() = default;

std::string WebPanel::url() const {
    const std::string& host = impl_->host_;
    const bool any = host == "0.0.0.0" || host == "::" || host.empty();
    const std::string shown = host.find(':') != std::string::npos && !any ? "[" + host + "]" : host;
    std::string url = (impl_->secure_ ? "https://" : "http://") + (any ? std::string("127.0.0.1") : shown) + ":" +
                      std::to_string(impl_->port_) + "/";
    if (!impl_->token_.empty()) url += "?token=" + impl_->token_;
    return url;
}

const std::string& WebPanel::token() const { return impl_->token_; }
bool WebPanel::secure() const { return impl_->secure_; }
bool WebPanel::loopback() const { return impl_->loopback_; }
// Readable while requests wait, for the host thread's poll; the panel keeps it and closes it.
int WebPanel::wakeFd() const { return impl_->wakeFd_; }

// The list returned is valid until the next call, which clears it. The descriptor is read before
// the lists are swapped: a request posted in between makes it readable again, at worst for an
// empty list, while the other order could clear the signal of a request left behind.
const std::vector<PanelRequest>& WebPanel::take() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(impl_->wakeFd_, &count, sizeof count);
    // Two lists that change places: each keeps its room for the next requests.
    impl_->taken_.clear();
    std::lock_guard lock(impl_->mutex_);
    impl_->taken_.swap(impl_->inbox_);
    return impl_->taken_;
}

// Read and set to zero in one step, so a request refused at the same moment is counted now or the
// next time, but not lost.
std::uint64_t WebPanel::takeOverflow() { return impl_->overflow_.exchange(0); }

// reply is the number the request came with. One whose client has gone is passed over in onWake().
// The lock is let go before the wake, as the I/O thread takes it first thing.
void WebPanel::answer(std::uint64_t reply, int status, const std::string& json) {
    {
        std::lock_guard lock(impl_->mutex_);
        impl_->outAnswers_.push_back({reply, {status, json}});
    }
    impl_->wakeIo();
}

// Only stores the value: nothing is sent until flushValues() or another call wakes the I/O thread,
// so a run of values costs one wake. A negative input is ignored, as it can't index a slot.
void WebPanel::publishValue(const std::string& module, int input, int value) {
    if (input < 0) return;
    std::lock_guard lock(impl_->mutex_);
    auto at = impl_->outLast_;
    if (at == impl_->outSlots_.end() || at->first != module) {
        at = impl_->outSlots_.find(module);
        if (at == impl_->outSlots_.end()) at = impl_->outSlots_.emplace(module, std::vector<Impl::OutSlot>()).first;
        impl_->outLast_ = at;
    }
    std::vector<Impl::OutSlot>& slots = at->second;
    // Growing may move the slots, but outOrder_ holds a name and an index and no slot's address,
    // so it stays right. New slots start out not waiting.
    if (slots.size() <= static_cast<std::size_t>(input)) slots.resize(static_cast<std::size_t>(input) + 1);
    Impl::OutSlot& slot = slots[static_cast<std::size_t>(input)];
    slot.value = value;
    // An input that already waits keeps its place and only changes its value: 1, 2, 3 published
    // before a wake are sent once, as 3.
    if (!slot.waiting) impl_->outOrder_.emplace_back(&at->first, input);
    slot.waiting = true;
    impl_->outWake_ = true;
}

// Wakes the I/O thread only when a value came since the last flush, so it costs little to call it
// on every round.
void WebPanel::flushValues() {
    {
        std::lock_guard lock(impl_->mutex_);
        if (!impl_->outWake_) return;
        impl_->outWake_ = false;
    }
    impl_->wakeIo();
}

void WebPanel::publishNetwork(const std::string& json) {
    {
        std::lock_guard lock(impl_->mutex_);
        impl_->outNetwork_ = json;
        // Values published before the new shape belong to the old one.
        impl_->outSlots_.clear();
        // clear() has ended the iterator and freed the keys that outOrder_ points to, so both are
        // reset under the same lock. Otherwise the next publishValue or onWake() would follow them
        // into freed memory.
        impl_->outLast_ = impl_->outSlots_.end();
        impl_->outOrder_.clear();
    }
    impl_->wakeIo();
}

void WebPanel::publishTransport(const std::string& json) {
    {
        std::lock_guard lock(impl_->mutex_);
        impl_->outTransport_ = json;
    }
    impl_->wakeIo();
}

// A notice replaces an unsent one with the same key. Notices go to the pages open at the time and
// aren't kept, so a page opened later doesn't get them.
void WebPanel::publishNotice(const std::string& key, const std::string& json) {
    {
        std::lock_guard lock(impl_->mutex_);
        impl_->outNotices_[key] = json;
    }
    impl_->wakeIo();
}

// The bytes are moved into their shared holder before the lock is taken, so the lock covers only
// the change of a pointer.
void WebPanel::publishPicture(const std::string& module, std::vector<std::uint8_t> jpeg) {
    auto picture = std::make_shared<const std::vector<std::uint8_t>>(std::move(jpeg));
    {
        std::lock_guard lock(impl_->mutex_);
        impl_->outPictures_[module] = std::move(picture);
    }
    impl_->wakeIo();
}

int WebPanel::pages() const { return impl_->pageCount_; }
PanelCounts WebPanel::counts() const {
    // Each counter is read by itself, so the numbers may be from slightly different moments.
    return {impl_->refused_, impl_->foreign_, impl_->dropped_, impl_->connections_.shedBusy(), impl_->connections_.shedSlow()};
}
