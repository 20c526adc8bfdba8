// A scratch folder for a fuzz target's files, on a memory file system where there is one:
// on a disk file system, writing a file anew for every input costs more than reading it
// (the truncate and the flush at close), and nothing here needs to outlive the run.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzscratch {

// "<base>/<name>-XXXXXX" made with mkdtemp; the base is $FUZZ_SCRATCH, else /dev/shm when
// it is a writable folder, else /tmp. Aborts when no folder can be made. name must hold
// no '.' (the description targets rely on the path having none).
inline std::string make(const char* name) {
    std::string base = "/tmp";
    if (const char* chosen = std::getenv("FUZZ_SCRATCH"); chosen && *chosen)
        base = chosen;
    else if (access("/dev/shm", W_OK | X_OK) == 0)
        base = "/dev/shm";
    std::string pattern = base + "/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror(("fuzz scratch folder " + pattern).c_str());
        std::abort();
    }
    return pattern;
}

}  // namespace fuzzscratch
