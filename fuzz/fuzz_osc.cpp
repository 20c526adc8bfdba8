// Arbitrary bytes as one OSC datagram to `marionette-host live`: read by liblo and routed
// into a real network, a Marionette of the real module library with the robot world
// picked in its viewer window, so values that get through turn joints and switch
// behaviours. Every datagram leaves the counts adding up.
#include "host/core/Host.h"
#include "host/osc/LiveOsc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

namespace {

struct Live {
    std::ostream quiet{nullptr};  // what the session and the router say goes nowhere
    HostSession session{HostSession::Options{}, quiet, quiet};
    LiveRouter router{session, quiet};
    OscDecoder decoder{router};

    Live() {
        session.runLine("new m", "");
        session.open("m");
        session.pick("m", std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl");
    }
};

Live* live = nullptr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_osc: %s\n", what);
    std::abort();
}

}  // namespace

// What Coin and OSMesa keep for the whole process is no leak (as the world viewer says
// under the sanitizers; here the viewer library is built without them).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:SoSFTime::createInstance\n"
           "leak:libOSMesa.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    live = new Live;  // for the whole run: loading the library and the world once
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of its own, exactly as large, so a read past its end is caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    const LiveCounts before = live->router.counts();
    live->router.packet();
    live->decoder.feed(bytes.data(), bytes.size());
    const LiveCounts& after = live->router.counts();
    if (after.received != after.delivered + after.rejected) fail("received != delivered + rejected");
    if (after.malformed > after.rejected) fail("more malformed than rejected");
    if (after.malformed - before.malformed > 1) fail("one packet counted malformed twice");
    if (after.packets != before.packets + 1) fail("packet count");
    return 0;
}
