#include "host/live/LiveOscQuery.h"

#include "host/core/Host.h"
#include "host/osc/LiveOsc.h"
#include "host/oscquery/Announce.h"
#include "host/oscquery/OscQueryServer.h"
#include "host/panel/WebPanel.h"

#include <ostream>

LiveOscQuery::LiveOscQuery(HostSession& session, const OscQueryOptions& options, double fps, std::ostream& err)
    : session_(session), server_(std::make_unique<OscQueryServer>(options)), period_(1.0 / fps) {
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
        values_[at->second] = value;
        pending_[at->second] = value;
    });
}

LiveOscQuery::~LiveOscQuery() = default;

void LiveOscQuery::republish() {
    version_ = session_.portsVersion();
    addresses_.clear();
    std::map<std::string, int> kept;
    for (const std::string& name : session_.network().moduleNames()) {
        JModuleObj& module = session_.module(name);
        if (dynamic_cast<JValueSource*>(&module)) continue;
        for (int n = 0; n < module.inputCount; ++n) {
            const std::string path = oscAddressOf(module, name, n);
            addresses_[{name, n}] = path;
            if (const auto v = values_.find(path); v != values_.end()) kept.insert(*v);
        }
    }
    values_.swap(kept);  // an address that is gone takes its value with it
    server_->publishNamespace(oscQueryNamespace(session_, values_));
}

void LiveOscQuery::take(HostSession& session, double now, double) {
    if (session.portsVersion() != version_) republish();
    if (pending_.empty() || now < nextFlush_) return;
    server_->publishValues(pending_);
    pending_.clear();
    nextFlush_ = now + period_;
}

void LiveOscQuery::summary(std::ostream& out) const {
    out << "oscquery values streamed: " << server_->streamed() << '\n'
        << "oscquery requests refused: " << server_->refused() << '\n';
}
