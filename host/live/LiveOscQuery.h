// OSCQuery in the live run: the server's namespace kept as the session's ports and the
// figures' poses are, every value delivered handed to its listeners once a frame, and the
// OSC its clients send over their WebSockets delivered as the OSC port's is.
#pragma once

#include "host/live/Live.h"
#include "host/oscquery/OscQuery.h"
#include "host/oscquery/OscQueryServer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HostSession;
class MdnsAnnouncement;
class ValueListening;

// Threads: the host thread.
class LiveOscQuery : public LiveSource {
public:
    // One OSC packet to deliver as the OSC port's, from no sender OSC feedback knows.
    using Deliver = std::function<void(const std::uint8_t* packet, std::size_t size)>;
    // Listens (throws LiveError), announces itself over mDNS beyond loopback, and starts
    // following the session's values.
    LiveOscQuery(HostSession& session, const OscQueryOptions& options, double fps, Deliver deliver,
                 std::ostream& err);
    ~LiveOscQuery() override;
    LiveOscQuery(const LiveOscQuery&) = delete;
    LiveOscQuery& operator=(const LiveOscQuery&) = delete;

    OscQueryServer& server() { return *server_; }
    void take(HostSession& session, double now, double until) override;
    int waitDescriptor() const override;
    // "oscquery values streamed: N", "oscquery requests refused: N", what came over the
    // WebSockets.
    void summary(std::ostream& out) const override;

private:
    void republish();
    std::vector<std::string> poses();  // "FIGURE\0POSE" each, to see the tree change


    HostSession& session_;
    std::ostream& err_;
    std::unique_ptr<OscQueryServer> server_;
    std::unique_ptr<ValueListening> listening_;
    std::unique_ptr<MdnsAnnouncement> announcement_;
    std::map<std::pair<std::string, int>, std::string> addresses_;  // module, input -> its address
    std::map<std::string, int> values_;                             // address -> last value
    std::map<std::string, OscQueryServer::Value> pending_;          // since the last flush
    Deliver deliver_;
    std::uint64_t from_ = 0;  // the client whose OSC is being delivered now
    std::uint64_t version_ = ~std::uint64_t{0};
    std::vector<std::string> poses_;
    double nextPoses_ = 0;
    const double period_;
    double nextFlush_ = 0;
};
