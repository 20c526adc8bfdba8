// `marionette-host run SCRIPT --frames DIR | --video FILE.mp4`: a session script rendered
// offline. Time moves only by the script's `advance` lines, and the frame numbered k of
// every open viewer shows the scene at time k/fps, whatever the machine's speed: a frame
// is taken just before the script's clock moves past its time, so values sent up to and
// at that time are in it, and the end of the script takes the frames up to its last time.
// Threads: the host thread; pictures are encoded and written by the frame pool's workers.
#pragma once

#include "host/core/Host.h"
#include "host/frames/FrameTaker.h"

#include <iosfwd>
#include <string>

struct OfflineOptions {
    std::string library;  // empty: the default module library
    std::string script;
    bool trace = false;
    FrameOptions frames;
    std::string bvh;      // empty: no motion written (host/frames/BvhTake.h)
    bool quiet = false;   // no progress on the error stream
    bool realtime = false;  // at the clock's pace (ScenePace), with frames or without
    HostSession::ScriptWrites writes;  // where the script may write besides its own folder
};

// With realtime the same run keeps to the wall clock: frame k is still the scene at k/fps
// (the same bytes as the fast render's), taken k/fps seconds into the run; without frames
// or a video it only plays in time (what `run TAKE --realtime` is).
// Plays the script, writing the frames; answers the exit status (1: the script failed, a
// picture could not be written, or SIGINT/SIGTERM cut the render short; what was written
// until then stays, the videos closed so that they play to there).
int runOffline(const OfflineOptions& options, std::ostream& out, std::ostream& err);

// The scene time at the end of a script: its `advance` lines added up (lines that are
// not well-formed count nothing; the run itself says what is wrong with them).
double scriptLength(const std::string& path);
