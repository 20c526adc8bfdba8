// The MIDI door of `marionette-host live --midi [PORT]`: a device's control changes
// (7-bit, and 14-bit pairs of controller N and N + 32), pitch bend and notes reach the
// inputs the mapping file gives them, scaled by the one rule of positions
// (host/controls/Scale.h); each value an input so mapped takes from elsewhere goes back
// to the device (motorised faders, LED rings), at most once an input a frame, never the
// value the device itself just gave. RtMidi speaks ALSA and JACK.
// Threads: RtMidi's thread only queues what comes; everything else on the host thread.
#pragma once

#include "host/controls/Mapping.h"

#include <array>
#include <functional>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class HostSession;
class ValueListening;

struct MidiOptions {
    std::string port;  // a port whose name holds this; empty: ports of our own that others connect to
    std::string api;   // "alsa", "jack" or "" (the first that works)
};

struct MidiCounts {
    std::uint64_t received = 0;   // channel messages
    std::uint64_t delivered = 0;
    std::uint64_t unmapped = 0;   // of a control the mapping file does not give
    std::uint64_t sent = 0;       // feedback messages
};

class MidiDoor {
public:
    // Opens the ports (throws LiveError saying which ports there are). mappings: the run's,
    // which outlive the door.
    MidiDoor(HostSession& session, Mappings& mappings, const MidiOptions& options, std::ostream& err);
    ~MidiDoor();
    MidiDoor(const MidiDoor&) = delete;
    MidiDoor& operator=(const MidiDoor&) = delete;

    // Readable while messages wait.
    int waitDescriptor() const { return wakeFd_; }
    // Delivers every message waiting.
    void take();
    // Sends the feedback waiting, once a frame.
    void flush();
    bool pending() const { return !pending_.empty(); }
    const MidiCounts& counts() const { return counts_; }
    const std::string& inputName() const { return inputName_; }
    const std::string& outputName() const { return outputName_; }  // "" when none

    // The next control change or bend that no mapping gives goes to learned, once, and is
    // not said as unmapped (notes wait: they recall poses, not joints). Empty: none waits.
    void learnNext(std::function<void(const ControlSource&)> learned) { learn_ = std::move(learned); }
    bool learning() const { return static_cast<bool>(learn_); }

    // One channel message as it came: status, data1, data2.
    void message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    class Ports;

private:
    void deliver(const Mapping& mapping, double position);
    void unmapped(const ControlSource& source);
    void told(const std::string& module, int input, int value);

    HostSession& session_;
    Mappings& mappings_;
    std::ostream& err_;
    std::unique_ptr<Ports> ports_;
    std::string inputName_, outputName_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::vector<std::array<std::uint8_t, 3>> queue_, taken_;  // queue_ under mutex_
    std::uint8_t coarse_[16][32] = {};  // the last MSB of each 14-bit pair
    MidiCounts counts_;
    std::map<std::string, bool> said_;
    bool delivering_ = false;
    std::map<std::pair<std::string, int>, int> pending_;  // module, input -> value to send back
    std::unique_ptr<ValueListening> listening_;
    std::function<void(const ControlSource&)> learn_;
};
