/*
 * Serves the front ends that listen: it makes a client's text fit to print in a message, and
 * resolves a host and port to the addresses a socket can be bound to. The two functions share no
 * state, and listenAddresses reports a failure as a LiveError that names the place and the reason.
 */
#include "host/core/Listen.h"

#include "platform/files/Utf8.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

std::string printableAddress(const std::string& text) {
    constexpr std::size_t most = 200;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && i < most) {
        const unsigned char c = bytes[i];
        // A character of two or more bytes, whole, and not one of the C1 controls.
        const std::size_t length = c < 0x80 ? 1 : utf8::sequence(bytes + i, std::min(text.size(), most) - i);
        // The C1 controls U+0080 to U+009F are the bytes C2 80 to C2 9F in UTF-8. They fail this
        // test and are escaped below one byte at a time.
        if (length > 1 && !(c == 0xC2 && bytes[i + 1] < 0xA0)) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Controls, stray bytes and the backslash (so an escape always reads as one) as \xHH.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            // Backslash, x, two digits and the ending zero: exactly 5 bytes. A backslash comes out
            // as \x5C.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    // The limit counts bytes of the input, not of the output, which can be up to four times as
    // long when each byte is escaped.
    if (text.size() > most) out += "...";
    return out;
}

std::unique_ptr<addrinfo, void (*)(addrinfo*)> listenAddresses(const std::string& host, int port,
                                                                int socketType, const std::string& what) {
    const std::string where = (host.empty() ? std::string("*") : host) + ":" + std::to_string(port);
    const std::string failed = "can't listen " + (what.empty() ? "" : what + " ") + "on " + where + ": ";
    // Checked before resolving, so a port out of range gets its own wording.
    if (port < 0 || port > 65535) throw LiveError(failed + "no such port");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    // With a null host, AI_PASSIVE asks for the wildcard address; AI_NUMERICSERV keeps the port
    // from being looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found))
        throw LiveError(failed + gai_strerror(rc));
    // The caller owns the whole list, and freeaddrinfo runs when the pointer goes.
    return {found, freeaddrinfo};
}
