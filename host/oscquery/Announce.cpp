/*
 * Announces the host's two ports under one service name through the avahi client library. The
 * constructor builds an Impl and starts it; from then on the work is driven by callbacks on
 * avahi's own thread. onClient publishes once the client is running, publish registers the
 * services in one entry group, and onGroup picks another name and publishes again on a collision.
 * After the thread starts, name_ and group_ are touched only by those callbacks, so they need no
 * lock.
 */
#include "host/oscquery/Announce.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <ostream>

class MdnsAnnouncement::Impl {
public:
    Impl(const std::string& name, int oscqueryPort, int oscPort) : name_(name), queryPort_(oscqueryPort), oscPort_(oscPort) {}
    ~Impl() {
        // The thread is stopped first so that no callback runs while the client is being freed;
        // the poll object goes last because the client still uses it. Each test covers a start()
        // that returned early.
        if (poll_) avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_);  // frees the group too
        if (poll_) avahi_threaded_poll_free(poll_);
    }

    // "" when the client runs, else why not.
    std::string start() {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) return "can't start the mDNS client";
        int error = 0;
        // avahi may call onClient before this returns, while client_ is still null; that is why
        // the callback passes on the client it was given.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &Impl::onClient, this, &error);
        if (!client_) return avahi_strerror(error);
        if (avahi_threaded_poll_start(poll_) < 0) return "can't start the mDNS client's thread";
        return {};
    }

private:
    static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (state == AVAHI_CLIENT_S_RUNNING) impl->publish(client);
        // The host's own name is in question here, so the entries are withdrawn; the next RUNNING
        // state publishes them again.
        if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING)
            if (impl->group_) avahi_entry_group_reset(impl->group_);
    }
    static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
        // Another service has the name: the next one free ("NAME #2").
        char* other = avahi_alternative_service_name(impl->name_.c_str());
        impl->name_ = other;
        avahi_free(other);
        impl->publish(avahi_entry_group_get_client(group));
    }
    void publish(AvahiClient* client) {
        if (!group_) group_ = avahi_entry_group_new(client, &Impl::onGroup, this);
        if (!group_) return;
        // The group is kept between calls, so entries left from an earlier publish, perhaps under
        // the old name, are dropped before new ones are added.
        avahi_entry_group_reset(group_);
        if (avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                          name_.c_str(), "_oscjson._tcp", nullptr, nullptr,
                                          static_cast<std::uint16_t>(queryPort_), nullptr) < 0 ||
            (oscPort_ > 0 && avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                          name_.c_str(), "_osc._udp", nullptr, nullptr,
                                          static_cast<std::uint16_t>(oscPort_), nullptr) < 0))
            return;
        // Nothing added above goes out before the commit.
        avahi_entry_group_commit(group_);
    }

    std::string name_;
    const int queryPort_, oscPort_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

MdnsAnnouncement::MdnsAnnouncement(const std::string& name, int oscqueryPort, int oscPort, std::ostream& err)
    : impl_(std::make_unique<Impl>(name, oscqueryPort, oscPort)) {
    if (const std::string why = impl_->start(); !why.empty()) {
        err << "marionette-host: live: oscquery: not announced over mDNS (" << why
            << "; is avahi-daemon running?); clients find it by its address" << std::endl;
        impl_.reset();
        return;
    }
    err << "marionette-host: live: oscquery: announced over mDNS as '" << name << "' (_oscjson._tcp port "
        << oscqueryPort;
    if (oscPort > 0) err << ", _osc._udp port " << oscPort;
    err << ")" << std::endl;
}

MdnsAnnouncement::~MdnsAnnouncement() = default;
