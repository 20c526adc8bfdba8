// controls_load: a fader's move to the scene through each door of controllers, beside the
// OSC int path, in one run of the real program; and feedback's return to a sender. Not a
// test (speed is no test here). It starts `marionette-host live` on the robot network
// with a mapping file, the trace on and MIDI from a JACK server on its dummy back end,
// then, N times each, spaced past a frame so feedback is never held back by its pacing:
//   osc int    /m/4 i V               -> the set_rotation line in the trace
//   osc float  /m/4 f P (P = V/65535) -> the same line
//   midi cc    CC 7 (a mapped fader)  -> the same line
//   feedback   /m/4 i V from another sender -> a float fader that sent before gets /1/fader1 f P
// and prints the median and the 99th percentile of each, in microseconds.
//
//   controls_load [--probes N]
#include "live/Jack.h"
#include "live/LiveChild.h"

#include <lo/lo.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, p99;
};
Figures figures(std::vector<double> us) {
    if (us.empty()) return {-1, -1};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// One probe: send, then wait (spinning) until arrived() says so; microseconds, or -1.
double probe(const std::function<void()>& send, const std::function<bool()>& arrived) {
    const Clock::time_point start = Clock::now();
    send();
    while (!arrived())
        if (Clock::now() - start > std::chrono::seconds(2)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int probes = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--probes" && i + 1 < argc) probes = std::max(10, std::atoi(argv[++i]));
        else {
            std::cerr << "usage: controls_load [--probes N]\n";
            return 2;
        }
    }
    const std::string folder = std::filesystem::temp_directory_path().string() + "/controls-load-" +
                               std::to_string(getpid());
    std::filesystem::create_directories(folder);
    live::JackServer jack;
    if (!jack.up()) {
        std::cerr << "controls_load: no JACK server (is jackd2 installed?)\n";
        return 1;
    }
    RtMidiOut box(RtMidi::UNIX_JACK, "faderbox");
    box.openVirtualPort("faders");
    const std::string network = live::makeRobotNetwork(folder);
    live::writeFile(folder + "/desk.map", "/1/fader1 m robot_left_shoulder\nmidi cc 1 7 m robot_left_shoulder\n");
    live::Child child({"live", network, "--osc-port", "0", "--open", "--trace", "--map", folder + "/desk.map",
                       "--midi-api", "jack", "--midi", "faderbox"},
                      folder);
    const int port = child.waitUntilListening(600);
    if (port <= 0 || !live::waitFor([&] { return child.err().find("midi from") != std::string::npos; }, 30)) {
        std::cerr << "controls_load: the program did not start:\n" << child.err();
        return 1;
    }
    live::Tail trace(child.outPath());
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    // The other sender: a port of its own too, told apart from the fader's.
    lo_server sender = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    // The fader that sent before: a server of its own that sends from its port.
    lo_server fader = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    float back = -1;  // the last position that came back
    lo_server_add_method(
        fader, "/1/fader1", "f", [](const char*, const char*, lo_arg** argv, int, lo_message, void* last) {
            *static_cast<float*>(last) = argv[0]->f;
            return 0;
        },
        &back);
    // An address of its own: liblo keeps the socket an address last sent from.
    lo_address faderTo = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    lo_send_from(faderTo, fader, LO_TT_IMMEDIATE, "/1/fader1", "f", 0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while (lo_server_recv_noblock(fader, 0) > 0) {
    }

    std::vector<double> intPath, floatPath, midiPath, feedback;
    int lost = 0;
    const auto line = [&](std::vector<double>& into, const std::function<void()>& send) {
        const long before = trace.lines();
        const double us = probe(send, [&] { return trace.lines() > before; });
        if (us < 0) ++lost;
        else into.push_back(us);
    };
    // Each probe from an idle program, past a frame since the one before (so feedback is
    // due at once), the four in turn in a different order each round.
    const std::vector<std::function<void(int)>> kinds = {
        [&](int value) { line(intPath, [&] { lo_send_from(to, sender, LO_TT_IMMEDIATE, "/m/4", "i", value); }); },
        [&](int value) { line(floatPath, [&] { lo_send_from(to, sender, LO_TT_IMMEDIATE, "/m/4", "f", static_cast<float>(value) / 65535); }); },
        [&](int value) {
            line(midiPath, [&] {
                std::vector<unsigned char> cc{0xB0, 7, static_cast<unsigned char>(value % 128)};
                box.sendMessage(&cc);
            });
        },
        [&](int value) {
            // What came back of the probes before is read first; then this value's own.
            while (lo_server_recv_noblock(fader, 0) > 0) {
            }
            const auto position = static_cast<float>(static_cast<double>(value) / 65535);  // as the program sends it
            const double us = probe([&] { lo_send_from(to, sender, LO_TT_IMMEDIATE, "/m/4", "i", value); }, [&] {
                lo_server_recv_noblock(fader, 0);
                return back == position;
            });
            if (us < 0) {
                ++lost;
                std::fprintf(stderr, "controls_load: feedback of %d: %.9g came, not %.9g\n", value, back, position);
            } else {
                feedback.push_back(us);
            }
        },
    };
    for (int i = 0; i < probes; ++i)
        for (int k = 0; k < 4; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(45));
            kinds[static_cast<std::size_t>((i + k) % 4)](20000 + (i * 4 + k) * 7 % 20000);
        }
    lo_address_free(to);
    lo_address_free(faderTo);
    lo_server_free(fader);
    lo_server_free(sender);
    child.signal(SIGTERM);
    const int status = child.wait(60);
    std::printf("%d probes each, 25 fps, no frames; JACK dummy back end at 48 kHz, 128 frames a period\n", probes);
    for (const auto& [what, us] : std::vector<std::pair<const char*, std::vector<double>*>>{
             {"osc int -> scene", &intPath},
             {"osc float -> scene", &floatPath},
             {"midi cc -> scene", &midiPath},
             {"feedback to a sender", &feedback}}) {
        const Figures f = figures(*us);
        std::printf("%-22s median %7.1f us   p99 %8.1f us   (%zu)\n", what, f.median, f.p99, us->size());
    }
    std::printf("lost: %d; exit %d\n", lost, status);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status == 0 && lost == 0 ? 0 : 1;
}
