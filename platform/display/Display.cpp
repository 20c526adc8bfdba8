// The display module: how the host reaches the user's X display for a world process's
// live window (platform/display/DisplayModule.h).
#include "platform/display/DisplayModule.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A local server's socket: in the abstract namespace where it listens there, else the file.
int connectLocal(int number, std::string* error) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    int lastError = 0;
    for (bool abstract : {true, false}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = std::string("can't make a socket: ") + std::strerror(errno);
            return -1;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a 0 byte
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
        lastError = errno;
        close(fd);
    }
    *error = path + ": " + std::strerror(lastError);
    return -1;
}

int connectRemote(const std::string& host, int number, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + number);
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        *error = host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1, lastError = 0;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            lastError = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) *error = host + ":" + port + ": " + std::strerror(lastError);
    return fd;
}

// The cookie for the server at the other end of fd, as the display's own clients look it
// up in XAUTHORITY (or ~/.Xauthority): a local or loopback server by this machine's name.
void findCookie(int fd, int number, DisplayReached* connection) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    unsigned short family = FamilyLocal;
    std::string address;
    if (peer.ss_family == AF_INET) {
        const auto* inet = reinterpret_cast<const sockaddr_in*>(&peer);
        if ((ntohl(inet->sin_addr.s_addr) >> 24) != 127) {
            family = FamilyInternet;
            address.assign(reinterpret_cast<const char*>(&inet->sin_addr), 4);
        }
    } else if (peer.ss_family == AF_INET6) {
        const auto* inet = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&inet->sin6_addr)) {
            const char* v4 = reinterpret_cast<const char*>(&inet->sin6_addr) + 12;
            if (static_cast<unsigned char>(v4[0]) != 127) {
                family = FamilyInternet;
                address.assign(v4, 4);
            }
        } else if (!IN6_IS_ADDR_LOOPBACK(&inet->sin6_addr)) {
            family = FamilyInternet6;
            address.assign(reinterpret_cast<const char*>(&inet->sin6_addr), 16);
        }
    }
    if (family == FamilyLocal) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0) return;
        address = host;
    }
    const std::string display = std::to_string(number);
    char cookieName[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {cookieName};
    const int nameLengths[] = {static_cast<int>(sizeof cookieName - 1)};
    Xauth* found = XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()), address.data(),
                                        static_cast<unsigned short>(display.size()), display.data(), 1,
                                        names, nameLengths);
    if (!found) return;
    connection->authName.assign(found->name, found->name_length);
    connection->authData.assign(found->data, found->data_length);
    XauDisposeAuth(found);
}

// A cookie the display makes for an untrusted client (its SECURITY extension, as remote
// logins forward a display): its client sees and touches only its own windows, not the
// other windows' contents, the keyboard or the pointer, so a world process that a world
// took over can't read or type into the user's other programs. Asked for over a
// connection of the host's own, with the user's cookie; it lapses a minute after the
// last client that used it has gone. Empty, with why, when the display can't make one.
bool untrustedCookie(DisplayReached* connection, std::string* error) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(connection->name.c_str(), &screen);
    connection->asker = c;
    if (xcb_connection_has_error(c)) {
        *error = "the display refused the host's connection (not authorized, or not an X server)";
        return false;
    }
    static xcb_extension_t security = {"SECURITY", 0};
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(c, &security);
    if (!present || !present->present) {
        *error = "the display has no SECURITY extension, so the window's process would be "
                 "given the whole display (set MARIONETTE_WINDOW_TRUSTED=1 to allow that)";
        return false;
    }
    // GenerateAuthorization: which values follow (a timeout, the trust level), the
    // protocol's name, no data of ours (the display makes the cookie), then 60 s and
    // "untrusted".
    static const char protocol[] = "MIT-MAGIC-COOKIE-1";
    constexpr std::uint16_t nameLength = sizeof protocol - 1;
    struct {
        std::uint8_t major, minor;
        std::uint16_t length, nameLength, dataLength;
        std::uint32_t valueMask;
    } header{0, 1, 0, nameLength, 0, (1u << 0) | (1u << 1)};
    const std::uint32_t values[] = {60, 1};
    static const char padding[4] = {};
    iovec parts[6];
    parts[2] = {&header, sizeof header};
    parts[3] = {const_cast<char*>(protocol), nameLength};
    parts[4] = {const_cast<char*>(padding), static_cast<std::size_t>(-nameLength & 3)};
    parts[5] = {const_cast<std::uint32_t*>(values), sizeof values};
    const xcb_protocol_request_t request{4, &security, 1, 0};
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
    xcb_generic_error_t* failure = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &failure);
    bool made = false;
    if (reply) {
        // The reply: 8 bytes of header, the authorization's id, the data's length, 18
        // unused bytes, then the data.
        const auto* bytes = static_cast<const std::uint8_t*>(reply);
        std::uint32_t words = 0;
        std::uint16_t length = 0;
        std::memcpy(&words, bytes + 4, 4);
        std::memcpy(&length, bytes + 12, 2);
        if (length > 0 && 32 + std::size_t{length} <= 32 + std::size_t{words} * 4) {
            connection->authData.assign(reinterpret_cast<const char*>(bytes) + 32, length);
            made = true;
        }
    }
    std::free(reply);
    std::free(failure);
    if (!made) *error = "the display would not make a cookie for an untrusted client";
    return made;
}

// "[protocol/][host]:number[.screen]" (the host "unix", or none: this machine's server; an
// IPv6 host in brackets, or bare before its last colon).
bool parseDisplay(const std::string& name, std::string* host, int* number, int* screen) {
    const std::string rest = name.substr(name.find('/') == std::string::npos ? 0 : name.find('/') + 1);
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    *host = rest.substr(0, colon);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    if (!host->empty() && host->back() == ':') return false;  // DECnet's "host::0"
    const std::string numbers = rest.substr(colon + 1);
    std::size_t at = 0;
    auto digits = [&](int* value) {
        const std::size_t start = at;
        long long parsed = 0;
        while (at < numbers.size() && std::isdigit(static_cast<unsigned char>(numbers[at])) && parsed < 65536)
            parsed = parsed * 10 + (numbers[at++] - '0');
        *value = static_cast<int>(parsed);
        return at > start && parsed < 65536;
    };
    *screen = 0;
    if (!digits(number)) return false;
    if (at < numbers.size() && (numbers[at++] != '.' || !digits(screen))) return false;
    return at == numbers.size();
}

bool connectDisplay(const char* name, DisplayReached* connection, std::string* error) {
    connection->name = name;
    std::string server;
    int number = 0, screen = 0;
    if (!parseDisplay(connection->name, &server, &number, &screen)) {
        *error = "'" + connection->name + "' is not the name of a display";
        return false;
    }
    std::string why;
    const int fd = server.empty() || server == "unix" ? connectLocal(number, &why)
                                                      : connectRemote(server, number, &why);
    if (fd < 0) {
        *error = "can't reach the display '" + connection->name + "': " + why;
        return false;
    }
    connection->fd = fd;
    connection->screen = static_cast<std::uint32_t>(screen);
    const char* trusted = std::getenv("MARIONETTE_WINDOW_TRUSTED");
    if (trusted && std::strcmp(trusted, "1") == 0) {
        findCookie(fd, number, connection);
        return true;
    }
    if (!untrustedCookie(connection, &why)) {
        close(fd);
        connection->fd = -1;
        *error = why;
        return false;
    }
    connection->authName = "MIT-MAGIC-COOKIE-1";
    return true;
}

void disconnectDisplay(xcb_connection_t* connection) { xcb_disconnect(connection); }

const DisplayModuleEntries entries{1, &connectDisplay, &disconnectDisplay};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DisplayModuleEntries* marionetteDisplay() { return &entries; }
