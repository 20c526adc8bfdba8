// A JACK server of a test's or a bench program's own, by a name of its own, on JACK's
// dummy back end (no sound card): MIDI ports for RtMidi on any machine.
#pragma once

#include "live/LiveChild.h"

#include <rtmidi/RtMidi.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace live {

// Started when made (up() says whether it answers), stopped when it goes. Sets
// JACK_DEFAULT_SERVER for this process and its children.
class JackServer {
public:
    JackServer() : name_("marionette-test-" + std::to_string(getpid())) {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);  // a client never starts one of its own
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server with it
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // Synchronous: each cycle waits for every client, so one slowed down by the
            // sanitizers has no cycle skipped (its MIDI lost or read twice); a long time-out,
            // so it is not thrown out either.
            execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-S", "-t", "10000", "-d", "dummy", "-r", "48000", "-p", "128",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        up_ = waitFor([&] {
            try {
                // A port made is a server that answers.
                RtMidiOut probe(RtMidi::UNIX_JACK, "probe");
                bool failed = false;
                probe.setErrorCallback([](RtMidiError::Type, const std::string&, void* data) { *static_cast<bool*>(data) = true; },
                                       &failed);
                probe.openVirtualPort("probe");
                return !failed || !alive();
            } catch (const RtMidiError&) {
                return !alive();
            }
        }, 60) && alive();
    }
    ~JackServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return up_; }

private:
    bool alive() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

}  // namespace live
