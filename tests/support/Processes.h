// What the tests read of the processes they start; header-only, so a test that links
// nothing of the host (the C embedding's) can use it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace support {

// Whether pid is the world processes' ready process (which forks each world process; a
// child of the host beside them).
inline bool isReadyProcess(long pid) {
    // Read with the system's calls: a process that ends meanwhile fails the read (ESRCH),
    // which a stream would throw for.
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char words[4096];
    const ssize_t got = read(fd, words, sizeof words);
    close(fd);
    return got > 0 && std::string(words, static_cast<std::size_t>(got)).find(std::string("\0--ready\0", 9)) !=
                          std::string::npos;
}

}  // namespace support
