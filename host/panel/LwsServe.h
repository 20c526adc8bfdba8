// What the host's libwebsockets servers (the web panel, OSCQuery) share: the server made
// on an address, a request's headers, and the one rule of who may ask.
// Threads: the server's I/O thread (serve: the thread that makes it).
#pragma once

#include <libwebsockets.h>

#include <functional>
#include <string>

struct LwsServeOptions {
    std::string host;  // "0.0.0.0", "::" or "": every interface
    int port = 0;
    const lws_protocols* protocols = nullptr;
    void* user = nullptr;            // lws_context_user
    std::string certFile, keyFile;   // both or neither: HTTPS and WSS
};
// The context listening as asked, with the settings every server of ours has (then
// adjust's, when given); nullptr when the library could not make it.
lws_context* lwsServe(const LwsServeOptions& options,
                      const std::function<void(lws_context_creation_info&)>& adjust = {});

// A request's header; "" when it has none.
std::string lwsHeader(lws* wsi, lws_token_indexes which);

// Who may ask: a server on loopback answers to a loopback Host only (a page of another
// site that has its name lead here names itself in Host), a page of another origin is
// refused, and a token, when there is one, must come as ?token= or Authorization: Bearer.
struct LwsAccess {
    bool loopback = true;
    bool secure = false;
    std::string token;  // empty: none needed
    const char* who = "this server";  // in the words of a refusal
};
// 0 when the request passes; else 403 (another site) or 401 (the token), and why.
int lwsCheckAccess(lws* wsi, const LwsAccess& access, std::string* why);
