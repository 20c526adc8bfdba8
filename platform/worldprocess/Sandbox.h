// What a world process may do: its resource limits, the files it may open and the
// system calls it may make. Entered once, early in main.
// Threads: entered on the world process's main thread, before any other thread starts.
#pragma once

#include <cstdint>
#include <string>

namespace worldprocess {

struct SandboxLimits {
    std::uint64_t memoryBytes = std::uint64_t{4} << 30;  // address space
    std::uint64_t fileBytes = std::uint64_t{512} << 20;  // the largest file it opens
};

// Before the engine starts: limits, no network (a namespace of its own where the machine
// allows it), the end of the process with its viewer.
void limitProcess(const SandboxLimits& limits);
// After the engine started: from here on only regular files of at most fileBytes open,
// read-only, and the system call filter holds. False (with why) when the filter can't be
// set up.
bool enterSandbox(const SandboxLimits& limits, std::string* problem);

}  // namespace worldprocess
