// Motion as a source of values for the live loop: a BVH clip played at its frame time
// by the wall clock (`live --bvh FILE [--loop] [--map FILE]`), and a VMC stream of bone
// bundles over UDP (`live --vmc [PORT]`). Both go onto every figure of the network whose
// window has bound joints, by the same matching and twist as the session's `play`.
// Threads: the host thread; the VMC socket is read there, between turns.
#pragma once

#include "host/core/FigureMotion.h"
#include "host/live/Live.h"
#include "host/motion/Bvh.h"
#include "host/motion/Names.h"
#include "host/motion/Vmc.h"
#include "host/osc/LiveOsc.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The figures that motion goes onto; throws SessionError when there is none.
std::vector<std::string> motionFigures(HostSession& session, const std::string& who);

class BvhSource : public LiveSource {
public:
    // Reads the clip (and the map) and matches it to the figures. Throws SessionError.
    BvhSource(HostSession& session, const std::string& clip, bool loop, const std::string& map, std::ostream& err);
    void take(HostSession& session, double now, double until) override;
    void summary(std::ostream& out) const override;
    bool done() const { return done_; }

private:
    std::optional<motion::NameMap> map_;
    bool loop_;
    ClipOnFigures figures_;
    double start_ = -1;
    long long last_ = -1;  // the frame shown last, counted from the start (loops included)
    std::uint64_t played_ = 0, skipped_ = 0;
    bool done_ = false;
};

class VmcSource : public LiveSource, private OscDecoder::Handler {
public:
    // Listens on host:port (UDP). Throws LiveError naming the address, SessionError.
    VmcSource(HostSession& session, const std::string& host, int port, const std::string& map, std::ostream& err);
    void take(HostSession& session, double now, double until) override;
    int waitDescriptor() const override { return listener_.fd(); }
    void summary(std::ostream& out) const override;
    const UdpListener& listener() const { return listener_; }
    const motion::VmcCounts& counts() const { return vmc_.counts(); }

private:
    void message(const OscMessage& message) override;
    void malformed(const char* path, const std::string& why) override;
    void bundleStart() override { vmc_.bundleStart(); }
    void bundleEnd() override;

    std::ostream& err_;
    std::optional<motion::NameMap> map_;
    UdpListener listener_;
    OscDecoder decoder_{*this};
    motion::VmcDecoder vmc_;
    std::vector<FigureMotion> figures_;
    std::vector<motion::VmcBone> frame_;
    std::vector<std::uint8_t> packet_ = std::vector<std::uint8_t>(65536);
    std::uint64_t packets_ = 0, unreadable_ = 0;
};
