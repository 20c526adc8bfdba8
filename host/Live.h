// `marionette-host live`: a saved network driven by other programs over OSC, with the
// viewers' frames written as they happen.
#pragma once

#include <iosfwd>
#include <string>

struct LiveOptions {
    std::string network;           // a saved network
    std::string library;           // empty: the default module library
    std::string oscHost = "127.0.0.1";
    int oscPort = 0;               // 0: any free port (the program says which)
    int receiveBuffer = 8 << 20;   // bytes of datagrams the kernel may hold for us
    bool open = false;             // open every Marionette and pick its saved world
    std::string framesDir;         // empty: no frames
    bool sequence = false;         // numbered frames instead of one file a module
    double fps = 25;
    int width = 640, height = 480;
    bool trace = false;
    double duration = 0;           // seconds; 0: until SIGINT or SIGTERM
};

// Runs until SIGINT or SIGTERM (or the duration) ends it, then prints a summary on out;
// answers the exit status. Says "listening on osc.udp://HOST:PORT/" on err once ready.
int runLive(const LiveOptions& options, std::ostream& out, std::ostream& err);
