// What a world process may do: its resource limits, the files it may open and the
// system calls it may make. Entered once, early in main.
// Threads: entered on the world process's main thread, before any other thread starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace worldprocess {

struct SandboxLimits {
    std::uint64_t memoryBytes = std::uint64_t{4} << 30;  // heap and private mappings
    std::uint64_t fileBytes = std::uint64_t{512} << 20;  // the largest file it opens
    long parent = 0;  // the viewer's process: gone before the child watched it, it ends
};

// What of the sandbox this machine allowed: namespaces are refused on some machines
// (and in some containers); the file openers and the filter hold everywhere.
struct SandboxReport {
    bool userNamespace = false;
    bool networkNamespace = false;
    bool mountNamespace = false;
    bool readOnlyTree = false;
    bool systemFoldersHidden = false;
    bool ownRoot = false;        // a root of its own: the system's files, the world's and no others
    int namedFiles = 0;          // files the world names, shown beside its folder
    std::string viewProblem;     // why there is no root of its own, where the namespace is
    bool filter = false;
    bool underValgrind = false;  // then no filter
    int allowed = 0;             // kinds of system call the filter allows
};

// Raised (set to 1) when an allocation fails: the viewer then knows the process ran out
// of memory, whatever it did next.
void setOutOfMemoryFlag(std::atomic<std::uint32_t>* flag);

// Before the engine starts: limits, no network (a namespace of its own where the machine
// allows it), the end of the process with its viewer.
void limitProcess(const SandboxLimits& limits);
// After the engine started, once the world is named and before any of it is read: its
// own view of the file system (platform/worldprocess/View.h) for `world` (absolute; empty:
// the system's files alone), then only regular files of at most fileBytes open,
// read-only, and the system call filter holds. False (with why) when the filter can't be
// set up.
bool enterSandbox(const SandboxLimits& limits, const std::string& world, std::string* problem);

const SandboxReport& sandboxReport();
// A line for each part, for `marionette-world --sandbox` and WORLDVIEWER_DEBUG.
std::string describe(const SandboxReport& report);

// A check of the sandbox, for its tests and for anyone who doubts it: with
// MARIONETTE_WORLD_TRY naming calls, comma-separated (socket, execve, write, truncate,
// fork, unknown, share: 2 GiB of shared memory mapped and touched, read:PATH: a file
// opened past the openers and read), the process makes them before reading its world.
// What the filter refuses is said on standard error and the world is read; what it
// forbids ends the process.
void tryForbiddenCall();

}  // namespace worldprocess
