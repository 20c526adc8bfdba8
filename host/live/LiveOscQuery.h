// OSCQuery in the live run: the server's namespace kept as the session's ports are, and
// every value delivered handed to its listeners once a frame.
#pragma once

#include "host/live/Live.h"
#include "host/oscquery/OscQuery.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>

class HostSession;
class MdnsAnnouncement;
class OscQueryServer;
class ValueListening;

// Threads: the host thread.
class LiveOscQuery : public LiveSource {
public:
    // Listens (throws LiveError), announces itself over mDNS beyond loopback, and starts
    // following the session's values.
    LiveOscQuery(HostSession& session, const OscQueryOptions& options, double fps, std::ostream& err);
    ~LiveOscQuery() override;
    LiveOscQuery(const LiveOscQuery&) = delete;
    LiveOscQuery& operator=(const LiveOscQuery&) = delete;

    OscQueryServer& server() { return *server_; }
    void take(HostSession& session, double now, double until) override;
    // "oscquery values streamed: N", "oscquery requests refused: N".
    void summary(std::ostream& out) const override;

private:
    void republish();

    HostSession& session_;
    std::unique_ptr<OscQueryServer> server_;
    std::unique_ptr<ValueListening> listening_;
    std::unique_ptr<MdnsAnnouncement> announcement_;
    std::map<std::pair<std::string, int>, std::string> addresses_;  // module, input -> its address
    std::map<std::string, int> values_;                             // address -> last value
    std::map<std::string, int> pending_;                            // since the last flush
    std::uint64_t version_ = ~std::uint64_t{0};
    const double period_;
    double nextFlush_ = 0;
};
