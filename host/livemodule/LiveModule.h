// The live module, libmarionette-live.so: the `live` command and the doors it opens (OSC,
// the web panel, OSCQuery and its announcing, MIDI) behind three calls. The program loads
// it for `live` only, so that every other command neither links nor maps liblo,
// libwebsockets, avahi, RtMidi (ALSA, JACK) or what they pull in (OpenSSL, dbus).
// Its calls run on the host thread; no exception crosses them.
#pragma once

#include <iosfwd>
#include <string>

struct LiveOptions;

struct LiveModuleEntries {
    int version;  // 1
    // What is wrong with the options, or "" (checkLiveOptions, host/live/Live.h).
    std::string (*check)(const LiveOptions& options);
    // The whole run as the command makes it; answers the exit status (runLive).
    int (*run)(const LiveOptions& options, std::ostream& out, std::ostream& err);
    // After a run that ended with status: the take's BVH with --record-bvh (writeRecordedMotion).
    int (*writeRecordedMotion)(const LiveOptions& options, int status, std::ostream& out, std::ostream& err);
};
using LiveModuleFunction = const LiveModuleEntries* (*)();
// The module's file, in the libraries' folder, and its one exported name.
#define MARIONETTE_LIVE_FILE "libmarionette-live.so"
#define MARIONETTE_LIVE_ENTRY "marionetteLive"
