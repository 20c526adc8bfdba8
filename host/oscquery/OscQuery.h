// OSCQuery for `marionette-host live --oscquery PORT`: the namespace of every module's
// inputs (their OSC addresses, types, ranges, current values, who may read and write
// them, and what each does), HOST_INFO naming the OSC port, and the values each figure
// takes streamed to the WebSocket clients that LISTEN to their addresses. docs/oscquery.md
// says it for users. Threads: the host thread (the server: see OscQueryServer.h).
#pragma once

#include "host/panel/LwsLimits.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

class HostSession;

struct OscQueryOptions {
    std::string host = "127.0.0.1";
    int port = 0;       // 0: any free port
    std::string token;  // empty: none on loopback, a generated one elsewhere (the panel's rule)
    std::string oscHost;  // what HOST_INFO says of the OSC socket
    int oscPort = 0;
    PanelLimits limits;  // the web panel's, by default
};

// The namespace as the proposal's JSON: a container per module, a method per input
// (FULL_PATH, TYPE "i", ACCESS 3, RANGE, DESCRIPTION, VALUE when known). values: each
// address's last value; a method per pose kept ("/NAME/pose:POSE", TYPE "f": the
// seconds, ACCESS 2). The host's value sources are left out, as networkJson does.
// Threads: the host thread.
nlohmann::json oscQueryNamespace(HostSession& session, const std::map<std::string, int>& values);
