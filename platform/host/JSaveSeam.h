// Test seam of the whole-file writer (WholeFile.h), behind every save and every other
// file the programs write: a test can route the bytes written into the temporary file
// through a writer of its own, to make the write fail the way a full device does.
// Production code never sets it.
// Threads: read by whichever thread writes a file; set it before any writer starts.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace jsaveseam {

// Writes like write(2): answers the bytes written or -1 with errno set.
using Writer = ssize_t (*)(int fd, const void* data, std::size_t size);

// nullptr restores the ordinary write(2).
void setWriter(Writer writer);

}  // namespace jsaveseam
