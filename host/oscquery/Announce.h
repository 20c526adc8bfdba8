// The OSCQuery server and the OSC port announced over mDNS (DNS-SD) as `_oscjson._tcp`
// and `_osc._udp`, through the system's responder (Debian's avahi-daemon) where one
// runs. Without one, or for a server on loopback (nobody elsewhere could reach it), the
// run says so and goes on.
// Threads: made and ended on the host thread; the responder's replies come on a thread
// of the client library's own and touch nothing of the host.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

class MdnsAnnouncement {
public:
    // Says on err what it did (announced, or why not). name: the service's name; oscPort
    // 0: no `_osc._udp` (an OSC socket on loopback).
    MdnsAnnouncement(const std::string& name, int oscqueryPort, int oscPort, std::ostream& err);
    ~MdnsAnnouncement();
    MdnsAnnouncement(const MdnsAnnouncement&) = delete;
    MdnsAnnouncement& operator=(const MdnsAnnouncement&) = delete;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};
