#include "host/core/Listen.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>

std::string printableAddress(const std::string& text) {
    constexpr std::size_t most = 200;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > most) out += "...";
    return out;
}

std::unique_ptr<addrinfo, void (*)(addrinfo*)> listenAddresses(const std::string& host, int port,
                                                                int socketType, const std::string& what) {
    const std::string where = (host.empty() ? std::string("*") : host) + ":" + std::to_string(port);
    const std::string failed = "can't listen " + (what.empty() ? "" : what + " ") + "on " + where + ": ";
    if (port < 0 || port > 65535) throw LiveError(failed + "no such port");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found))
        throw LiveError(failed + gai_strerror(rc));
    return {found, freeaddrinfo};
}
