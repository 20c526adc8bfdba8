// The host program on the desktop lives in a library of its own (libmarionette-desktop.so,
// built when Qt 5 is there), loaded only for `--gui`: a run without it neither links nor
// starts Qt. Its calls run on the host thread, which becomes Qt's thread.
#pragma once

#include <iosfwd>

struct LiveOptions;
struct DesktopRunOptions;

// What the desktop library answers from `marionetteDesktop`.
struct DesktopEntries {
    int version;  // 1
    int (*runDesktop)(const DesktopRunOptions& options, const char* programPath,
                      std::ostream& out, std::ostream& err);
    int (*runLiveOnDesktop)(const LiveOptions& options, const char* programPath,
                            std::ostream& out, std::ostream& err);
};
using DesktopEntriesFunction = const DesktopEntries* (*)();
// The library's file, in the libraries' folder, and its one exported name (loaded by
// host/cli/OnDemand.h).
#define MARIONETTE_DESKTOP_FILE "libmarionette-desktop.so"
#define MARIONETTE_DESKTOP_ENTRY "marionetteDesktop"
