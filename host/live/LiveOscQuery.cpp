/*
 * Keeps an OSCQuery server in step with the session. republish maps each module's inputs to their
 * OSC addresses and publishes the tree; the listener looks values up in that map and stores them
 * in values_ for the tree and in pending_ for streaming. take delivers what clients sent,
 * republishes when ports or poses have changed, then flushes pending_ at most once a period. The
 * maps have no lock, so listener and take must run on the same thread.
 */
#include "host/live/LiveOscQuery.h"

#include "host/core/Host.h"
#include "host/osc/LiveOsc.h"
#include "host/oscquery/Announce.h"
#include "host/oscquery/OscQueryServer.h"
#include "host/panel/WebPanel.h"

#include <ostream>

LiveOscQuery::LiveOscQuery(HostSession& session, const OscQueryOptions& options, double fps, Deliver deliver,
                           std::ostream& err)
    : session_(session), err_(err), server_(std::make_unique<OscQueryServer>(options)), deliver_(std::move(deliver)),
      period_(1.0 / fps) {
    // Before the listening starts, so that addresses_ is filled when the first value comes.
    republish();
    if (server_->loopback())
        err << "marionette-host: live: oscquery: on loopback, so not announced over mDNS (--oscquery-host for that)"
            << std::endl;
    else
        announcement_ = std::make_unique<MdnsAnnouncement>(
            "marionette-host live", server_->port(), isLoopbackHost(options.oscHost) ? 0 : options.oscPort, err);
    listening_ = std::make_unique<ValueListening>(session, [this](const std::string& module, int input, int value) {
        const auto at = addresses_.find({module, input});
        if (at == addresses_.end()) return;  // a source of its own, or ports that changed: found at the next turn
        // A second value before the flush replaces the first: 10, then 20, is streamed as 20.
        // from_ goes along to tell which client's packet was being delivered, 0 for none.
        values_[at->second] = value;
        pending_[at->second] = {value, from_};
    });
}

// Defined here, where the types the header only declares are complete, as unique_ptr needs to
// delete them.
LiveOscQuery::~LiveOscQuery() = default;

std::vector<std::string> LiveOscQuery::poses() {
    std::vector<std::string> all;
    for (const std::string& name : session_.network().moduleNames()) {
        if (dynamic_cast<JValueSource*>(&session_.module(name))) continue;
        try {
            // The zero byte keeps the two names apart: without it "ab" with "c" and "a" with "bc"
            // would look the same.
            for (const std::string& pose : session_.poseNames(name)) all.push_back(name + '\0' + pose);
        } catch (const SessionError&) {
            // a module that keeps no poses
        }
    }
    return all;
}

void LiveOscQuery::republish() {
    version_ = session_.portsVersion();
    poses_ = poses();
    addresses_.clear();
    std::map<std::string, int> kept;
    for (const std::string& name : session_.network().moduleNames()) {
        JModuleObj& module = session_.module(name);
        if (dynamic_cast<JValueSource*>(&module)) continue;
        for (int n = 0; n < module.inputCount; ++n) {
            const std::string path = oscAddressOf(module, name, n);
            addresses_[{name, n}] = path;
            // Values are carried over by address, not by input number, so one whose input has
            // moved keeps its value.
            if (const auto v = values_.find(path); v != values_.end()) kept.insert(*v);
        }
    }
    values_.swap(kept);  // an address that is gone takes its value with it
    server_->publishNamespace(oscQueryNamespace(session_, values_));
}

int LiveOscQuery::waitDescriptor() const { return server_->receivedDescriptor(); }

void LiveOscQuery::take(HostSession& session, double now, double) {
    for (OscQueryServer::Received& r : server_->takeReceived()) {
        from_ = r.from;
        // Resets from_ even when deliver_ throws; otherwise later values from elsewhere would be
        // put down to this client.
        struct Done {
            std::uint64_t& from;
            ~Done() { from = 0; }
        } done{from_};
        deliver_(r.packet.data(), r.packet.size());
    }
    for (const std::string& words : server_->takeSaid()) err_ << "marionette-host: live: oscquery: " << words << std::endl;
    // A pose kept changes the tree as a world picked does; looked at once a frame.
    bool changed = session.portsVersion() != version_;
    // Listing the poses goes through every module, so it is skipped when the ports have changed
    // anyway.
    if (!changed && now >= nextPoses_) {
        nextPoses_ = now + period_;
        changed = poses() != poses_;
    }
    if (changed) republish();
    // A turn with nothing pending leaves nextFlush_ alone, so the first value after a quiet
    // stretch goes out without a wait.
    if (pending_.empty() || now < nextFlush_) return;
    server_->publishValues(pending_);
    pending_.clear();
    nextFlush_ = now + period_;
}

void LiveOscQuery::summary(std::ostream& out) const {
    out << "oscquery values streamed: " << server_->streamed() << '\n'
        << "oscquery requests refused: " << server_->refused() << '\n'
        << "oscquery packets received: " << server_->received() << '\n'
        << "oscquery packets dropped: " << server_->dropped() << '\n'
        << "oscquery connections shed: " << server_->shedBusy() + server_->shedSlow() << " (" << server_->shedBusy()
        << " past the limits on connections, " << server_->shedSlow() << " with a request head too slow)\n";
}
