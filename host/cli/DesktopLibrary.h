// The host program on the desktop lives in a library of its own (libmarionette-desktop.so,
// built when Qt 5 is there), loaded only for `--gui`: a run without it neither links nor
// starts Qt. Its calls run on the host thread, which becomes Qt's thread.
#pragma once

#include <iosfwd>
#include <string>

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

class DesktopLibrary {
public:
    DesktopLibrary() = default;
    ~DesktopLibrary();  // unloads
    DesktopLibrary(const DesktopLibrary&) = delete;
    DesktopLibrary& operator=(const DesktopLibrary&) = delete;

    // Loads the desktop library beside the program; nullptr with error() set when there
    // is none or it can't be loaded.
    const DesktopEntries* load();
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};
