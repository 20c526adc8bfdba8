/*
 * Makes a listening lws context from a few options, and decides from a request's headers whether
 * it may be answered. lwsServe sets the common defaults first and calls adjust last, so a server's
 * own limits win over them. lwsCheckAccess reads Host, Origin and the token in that order, and the
 * first check that fails gives the status and the words.
 */
#include "host/panel/LwsServe.h"

#include "host/panel/WebPanel.h"

namespace {

// The host part of a Host header ("127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "[::1]").
std::string hostPart(const std::string& header) {
    // A bracketed address is cut after its bracket, as its colons are no port mark. With no
    // closing bracket, npos + 1 is 0 and the result is empty, which is no loopback host.
    if (!header.empty() && header[0] == '[') return header.substr(0, header.find(']') + 1);
    return header.substr(0, header.find(':'));
}

}  // namespace

lws_context* lwsServe(const LwsServeOptions& options, const std::function<void(lws_context_creation_info&)>& adjust) {
    lws_set_log_level(0, nullptr);
    lws_context_creation_info info{};
    info.port = options.port;
    const bool any = options.host == "0.0.0.0" || options.host == "::" || options.host.empty();
    info.iface = any ? nullptr : options.host.c_str();
    info.protocols = options.protocols;
    info.user = options.user;
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    if (options.host.find(':') == std::string::npos && options.host != "localhost" && options.host != "::")
        info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    if (!options.certFile.empty()) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = options.certFile.c_str();
        info.ssl_private_key_filepath = options.keyFile.c_str();
    }
    info.timeout_secs = 10;
    info.keepalive_timeout = 5;
    info.max_http_header_data = 4096;
    info.max_http_header_pool = 32;
    info.server_string = "marionette-host";
    if (adjust) adjust(info);
    return lws_create_context(&info);
}

std::string lwsHeader(lws* wsi, lws_token_indexes which) {
    const int length = lws_hdr_total_length(wsi, which);
    if (length <= 0) return {};
    // The length leaves out the closing NUL that lws_hdr_copy writes, so the buffer has one byte
    // more, cut off again below.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (lws_hdr_copy(wsi, text.data(), length + 1, which) < 0) return {};
    text.resize(static_cast<std::size_t>(length));
    return text;
}

int lwsCheckAccess(lws* wsi, const LwsAccess& access, std::string* why) {
    const std::string host = lwsHeader(wsi, WSI_TOKEN_HOST);
    if (access.loopback && !isLoopbackHost(hostPart(host))) {
        *why = std::string(access.who) + " answers to a loopback address only";
        return 403;
    }
    const std::string origin = lwsHeader(wsi, WSI_TOKEN_ORIGIN);
    if (!origin.empty() && origin != (access.secure ? "https://" : "http://") + host) {
        *why = "a page from another origin";
        return 403;
    }
    if (access.token.empty()) return 0;
    std::string given;
    char buffer[256];
    if (const char* value = lws_get_urlarg_by_name(wsi, "token=", buffer, sizeof buffer)) given = value;
    const std::string authorization = lwsHeader(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
    // The header counts only when the address gave no token; a wrong one there is not made good by
    // a right header.
    if (given.empty() && authorization.rfind("Bearer ", 0) == 0) given = authorization.substr(7);
    if (sameSecret(given, access.token)) return 0;
    *why = given.empty() ? "a token is needed" : "a wrong token";
    return 401;
}
