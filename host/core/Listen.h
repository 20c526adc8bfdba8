// What the host's front ends that listen share: the error a listener throws, the
// addresses it binds, and how a text a client sent is printed in a message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

struct addrinfo;

// A socket that can't be made, or a dispatcher that can't be started.
class LiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The addresses to bind a socket of socketType (SOCK_DGRAM, SOCK_STREAM) to on host:port
// (host empty: every interface), as the system resolves them. Throws LiveError
// "can't listen WHAT on HOST:PORT: why" (what: "" or, say, "for the panel").
std::unique_ptr<addrinfo, void (*)(addrinfo*)> listenAddresses(const std::string& host, int port,
                                                                int socketType, const std::string& what);

// What a client sent (an address, a module name, a request) as it is safe to print: read
// as it came, UTF-8 included, with only control bytes, stray bytes and the backslash as
// \xHH, and at most 200 bytes of it.
std::string printableAddress(const std::string& text);
