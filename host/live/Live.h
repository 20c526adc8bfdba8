// `marionette-host live`: a saved network driven by other programs over OSC, with the
// viewers' frames written as they happen. The run is made of steps (its options checked,
// its start, one turn of its loop, its summary), so other sources of values and the
// desktop plug into the same loop. Every call here runs on the host thread.
#pragma once

#include "host/live/DesktopTurn.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class HostSession;
class Mappings;
class TakePlayer;
struct FramePicture;

struct LiveOptions {
    std::string network;           // a saved network
    std::string library;           // empty: the default module library
    std::string oscHost = "127.0.0.1";
    int oscPort = 0;               // 0: any free port (the program says which)
    int receiveBuffer = 8 << 20;   // bytes of datagrams the kernel may hold for us
    bool open = false;             // open every Marionette and pick its saved world
    bool windows = false;          // with open: each viewer live in its world process's window
    std::string framesDir;         // empty: no frames
    std::string video;             // empty: no video (H.264 in MP4, one file a viewer)
    std::string record;            // empty: no take (a session script that replays the run)
    std::string recordBvh;         // with record: the take's motion as BVH once the run ends
    std::string takesDir;          // where the panel's Record button puts takes; empty: beside the network
    bool sequence = false;         // numbered frames instead of one file a module
    double fps = 25;
    int width = 640, height = 480;
    bool trace = false;
    double duration = 0;           // seconds; 0: until SIGINT or SIGTERM
    int httpPort = -1;             // the web panel's port; -1: no panel, 0: any free port
    std::string httpHost = "127.0.0.1";
    std::string httpToken;         // empty: none on loopback, a generated one elsewhere
    std::string httpCert, httpKey; // PEM files: the panel over HTTPS
    std::string mapFile;           // empty: no mapping file (host/controls/Mapping.h)
    std::string bvh;               // empty: no clip played (host/mocap/MotionSources.h)
    std::string play;              // empty: no take played (host/live/LivePlay.h)
    bool loop = false;             // play the clip, or the take, again and again
    int vmcPort = -1;              // -1: no VMC stream; 0: any free port
    std::string motionMap;         // empty: motion matched by the name table
    std::vector<std::string> oscSend;  // HOST:PORT destinations of every value, as OSC
    bool midi = false;             // take MIDI (host/midi/MidiDoor.h)
    std::string midiPort;          // a port whose name holds this; empty: ports of our own
    std::string midiApi;           // "alsa", "jack" or "" (the first that works)
    int oscqueryPort = -1;         // the OSCQuery server's port; -1: none, 0: any free port
    std::string oscqueryHost = "127.0.0.1";
};

// What is wrong with the options ("--fps must be a number above 0"), or "" when nothing.
std::string checkLiveOptions(const LiveOptions& options);

// A source of values for the live loop besides OSC (a web panel, say). Each turn of the
// loop, on the host thread, lets it deliver what waits through HostSession::send. A source
// fed by a thread of its own hands its values over in a queue and says so on a descriptor.
class LiveSource {
public:
    virtual ~LiveSource() = default;
    // Delivers what waits; it may stop early once `until` (seconds of the run) has passed,
    // and take the rest on the next turn.
    virtual void take(HostSession& session, double now, double until) = 0;
    // Readable when something waits, so the loop's wait ends at once; -1: none (the loop
    // looks at least every 20 ms all the same).
    virtual int waitDescriptor() const { return -1; }
    // When (seconds of the run) it has something to give by the clock, so the loop's
    // wait ends then; +infinity: nothing (a source that only answers what comes).
    virtual double due() const;
    // Its lines of the run's summary.
    virtual void summary(std::ostream&) const {}
};

// One live run, step by step. runLive below drives it as the command does.
class LiveRun {
public:
    // Loads the network, listens on the OSC port, opens the worlds (with --open) and finds
    // the viewers whose frames are written. Throws SessionError, LiveError or CException.
    LiveRun(const LiveOptions& options, std::ostream& out, std::ostream& err);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    HostSession& session();
    int oscPort() const;  // the OSC port listened on
    Mappings& mappings();  // the mapping file's (none without --map)
    // The source gives its values each turn from now on; it must outlive the run.
    void addSource(LiveSource& source);
    // One OSC packet delivered as the OSC port's are, from a door of its own (OSCQuery's
    // WebSockets): no sender that OSC feedback answers.
    void deliverOsc(const std::uint8_t* packet, std::size_t size);
    // One turn: the desktop's (when given), the scene's clock, every packet and value
    // waiting, the frames due, then the wait for the next. False when the run is over:
    // its time is up, a signal came or the desktop's turn said so.
    bool turn(const DesktopTurn& desktop = {});
    // For a viewer whose frames the run writes: the frame slots it missed so far, and
    // whether its picture is awaited now. False for any other module.
    bool viewerFrames(const std::string& module, long* missed, bool* awaited) const;
    // Called with each frame of those viewers as it is taken, before it is written (on the
    // host thread); empty: none.
    void watchFrames(std::function<void(const std::string& module, const FramePicture&)> watcher);
    // The scene as the run leaves it (a last frame of each viewer), then the summary on
    // out. Answers the exit status.
    int finish();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs until SIGINT or SIGTERM (or the duration, or the desktop's turn) ends it, then
// prints a summary on out; answers the exit status. Says "listening on
// osc.udp://HOST:PORT/" on err once ready, and with a web panel "panel on
// http://HOST:PORT/" once that is ready too. desktop: given a turn between the loop's steps.
// ending: called once the loop is over (also when it fails), while the run's session
// still lives, before the summary: what the turns made of the session goes there.
// playing: told of the take player of --play once it is made (the desktop shows its
// transport); it lives until ending has been called.
int runLive(const LiveOptions& options, std::ostream& out, std::ostream& err,
            const DesktopTurn& desktop = {}, const std::function<void()>& ending = {},
            const std::function<void(TakePlayer&)>& playing = {});

// After a run that ended with the exit status given: with --record-bvh, the BVH of the
// take it recorded, written as `run TAKE --bvh FILE --fps N` writes it (the same file, as
// the same code makes it from the same take). Called once the run and its windows are
// gone, so the take is read by a session of its own. Answers the status of the whole.
int writeRecordedMotion(const LiveOptions& options, int status, std::ostream& out, std::ostream& err);
